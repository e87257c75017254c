// The pattern of the line that a log file opened after lines that reached
// no file begins with: the count of those lines, in a warning record (its
// header as the format of warnings shows it, none before start-up).
#ifndef UNWRITTEN_NOTICE_H
#define UNWRITTEN_NOTICE_H

#define UNWRITTEN_NOTICE(count) "([^\n]* )?" #count " lines reached no log file before this one opened\n"

#endif
