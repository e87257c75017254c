"""A Python host run against the installed package through vqlog.py: the
package stage's record, through Python's logging, after a check that the
library loaded is the one of the header installed beside it."""
import logging
import sys

import vqlog

expected_version = int(sys.argv[1])
if vqlog.version() != expected_version:
    sys.exit("the library loaded is version %d, the header %d" % (vqlog.version(), expected_version))
vqlog.init("package.log")
logger = logging.getLogger("pkg")
logger.addHandler(vqlog.Handler())
logger.propagate = False
logger.warning("installed package works: %d", 42)
vqlog.wait()
