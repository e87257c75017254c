// What the log file sink owes a Windows host: a rotation that another
// process's open handle refuses costs no numbered file, and UTF-8 names
// reach the file system as the characters they spell.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <string>

#include "plugins/file/elog_file.h"
#include "sink_config.h"
#include "temp_dir.h"

namespace {

const std::string N = "app.log";

void write_pieces(int count, const char *text) {
    for (int n = 0; n < count; n++) elog_file_write(text, strlen(text));
}

std::string numbered(int n) { return N + "." + std::to_string(n); }

// Another process that holds a file open without delete sharing.
class held_file {
public:
    explicit held_file(const std::string &path) {
        std::wstring event_name = L"vqlog-hold-" + std::to_wstring(GetCurrentProcessId());
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
        std::wstring command = L"\"" HOLD_FILE_PATH L"\" \"" + std::wstring(path.begin(), path.end()) +
                               L"\" " + event_name;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &process_)) {
            HANDLE waits[2] = {ready, process_.hProcess};
            held_ = WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
        }
        CloseHandle(ready);
    }
    ~held_file() { release(); }
    bool held() const { return held_; }
    void release() {
        if (process_.hProcess == nullptr) return;
        TerminateProcess(process_.hProcess, 0);
        WaitForSingleObject(process_.hProcess, 30000);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
        process_ = {};
    }

private:
    PROCESS_INFORMATION process_ = {};
    bool held_ = false;
};

bool exists(const wchar_t *name) { return GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

TEST(FileSinkWin32, FileHeldByAnotherProcessMovesNoNumberedFile) {
    TempDir dir;
    for (int n = 0; n < ELOG_FILE_MAX_ROTATE; n++) write_file(numbered(n), "old " + std::to_string(n) + "\n");
    write_file(N, "current\n");
    elog_file_init(N.c_str());
    configure_sink(N.c_str(), 4, ELOG_FILE_MAX_ROTATE);
    {
        held_file viewer(N);
        ASSERT_TRUE(viewer.held());
        write_pieces(10, "held\n");
        for (int n = 0; n < ELOG_FILE_MAX_ROTATE; n++) {
            EXPECT_EQ(read_file(numbered(n)), "old " + std::to_string(n) + "\n") << numbered(n);
        }
        std::string held_lines;
        for (int n = 0; n < 10; n++) held_lines += "held\n";
        EXPECT_EQ(read_file(N), "current\n" + held_lines);
        viewer.release();
        Sleep(1100);  // past the back-off's second
        write_pieces(1, "fresh\n");
        EXPECT_EQ(read_file(numbered(0)), "current\n" + held_lines);
    }
    EXPECT_EQ(read_file(N), "fresh\n");
    for (int n = 1; n < ELOG_FILE_MAX_ROTATE; n++) {
        EXPECT_EQ(read_file(numbered(n)), "old " + std::to_string(n - 1) + "\n") << numbered(n);
    }
    elog_file_deinit();
}

// A viewer holds N.3 open without delete sharing: N.3 can be neither moved
// nor replaced. The shift stops there, every numbered file keeps its
// lines, and the current file keeps its name; once the viewer has gone, the
// chain moves along.
TEST(FileSinkWin32, NumberedFileHeldByAnotherProcessCostsNoFile) {
    TempDir dir;
    for (int n = 0; n < 5; n++) write_file(numbered(n), "marker " + std::to_string(n) + "\n");
    elog_file_init(N.c_str());
    configure_sink(N.c_str(), 4, ELOG_FILE_MAX_ROTATE);
    std::string line(1023, 'h');
    line += "\n";
    std::string lines;
    {
        held_file viewer(numbered(3));
        ASSERT_TRUE(viewer.held());
        // A try at the second line, and after each further 64 KiB.
        for (int n = 0; n < 200; n++) {
            elog_file_write(line.data(), line.size());
            lines += line;
        }
        EXPECT_EQ(read_file(N), lines);
        for (int n = 0; n <= 3; n++) EXPECT_EQ(read_file(numbered(n)), "marker " + std::to_string(n) + "\n");
        EXPECT_EQ(read_file(numbered(5)), "marker 4\n");
        viewer.release();
    }
    Sleep(1100);  // past the back-off's second
    write_pieces(1, "fresh\n");
    EXPECT_EQ(read_file(N), "fresh\n");
    EXPECT_EQ(read_file(numbered(0)), lines);
    for (int n = 0; n <= 4; n++) {
        EXPECT_EQ(read_file(numbered(n + 1)), "marker " + std::to_string(n) + "\n") << numbered(n + 1);
    }
    elog_file_deinit();
}

// "журнал.log": 16 bytes of UTF-8, within the 19-byte limit. The file and
// its first rotated sibling bear the Cyrillic name.
// It runs where it is started, so that a check from the Linux side finds
// the names.
TEST(FileSinkWin32, Utf8NameIsCreatedAndRotated) {
    DeleteFileW(L"\u0436\u0443\u0440\u043d\u0430\u043b.log");
    DeleteFileW(L"\u0436\u0443\u0440\u043d\u0430\u043b.log.0");
    elog_file_init("\xd0\xb6\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb.log");
    configure_sink("\xd0\xb6\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb.log", 4, ELOG_FILE_MAX_ROTATE);
    write_pieces(2, "line\n");
    EXPECT_TRUE(exists(L"\u0436\u0443\u0440\u043d\u0430\u043b.log"));
    EXPECT_TRUE(exists(L"\u0436\u0443\u0440\u043d\u0430\u043b.log.0"));
    EXPECT_FALSE(exists(L"App.log"));
    elog_file_deinit();
}

// Ten Cyrillic letters are 20 bytes: the limit counts bytes, so the name
// is replaced by the default.
TEST(FileSinkWin32, Utf8NameOfTwentyBytesGivesTheDefault) {
    TempDir dir;
    elog_file_init("\xd0\xb6\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb\xd0\xb6\xd1\x83\xd1\x80\xd0\xbd");
    write_pieces(1, "line\n");
    EXPECT_EQ(read_file("App.log"), "line\n");
    elog_file_deinit();
}

// Bytes that are not UTF-8 are read in the ANSI code page.
TEST(FileSinkWin32, NameThatIsNotUtf8IsReadInTheAnsiCodePage) {
    TempDir dir;
    const char name[] = "\xe9t\xe9.log";
    wchar_t expected[16];
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, name, -1, expected, 16), 0);
    elog_file_init(name);
    write_pieces(1, "line\n");
    EXPECT_TRUE(exists(expected));
    elog_file_deinit();
}
