// An interruption of the import benchmark cancels its run as the window's cancel does.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <array>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "BenchProcess.h"
#include "BuildingsFile.h"
#include "TestDatabase.h"

// The benchmark is interrupted (SIGINT) when it has printed the line of its first file, so inside the
// large second one: that file is rolled back, the third is not read, "Import abgebrochen." is said and the
// exit status is 3.
TEST(ImportBench, InterruptionCancelsTheRunWithStatusThree) {
    TTestDatabase db;
    QTemporaryDir dir;
    const std::string large = dir.filePath("large.xml").toStdString();
    WriteBuildingsFile(large, 20000, "DEBINT");
    const std::string first = TestDataDir() + "/bestand_bonn.xml";
    const std::string third = TestDataDir() + "/nba_bonn.xml";
    // The shell says the benchmark's process id first and ends with its exit status.
    const std::string command = "(" + BenchProgram() + " --db '" + db.ConnInfo() + "' --no-relations " +
                                first + " " + large + " " + third +
                                " 2>&1 & echo \"pid $!\"; wait $!; exit $?)";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::array<char, 4096> buffer{};
    std::string out;
    pid_t bench = 0;
    bool interrupted = false;
    while (std::fgets(buffer.data(), buffer.size(), p)) {
        const std::string line = buffer.data();
        out += line;
        if (line.rfind("pid ", 0) == 0)
            bench = static_cast<pid_t>(std::stol(line.substr(4)));
        if (!interrupted && bench > 0 && line.rfind(first + ": features: ", 0) == 0) {
            ::kill(bench, SIGINT);
            interrupted = true;
        }
    }
    const int raw = pclose(p);
    ASSERT_TRUE(interrupted) << out;
    ASSERT_TRUE(WIFEXITED(raw)) << out;
    EXPECT_EQ(WEXITSTATUS(raw), 3) << out;
    EXPECT_NE(out.find("kelpora-import-bench: Import abgebrochen.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(third + ": features: "), std::string::npos) << out;
    // only the first file: nothing of the large one stayed
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM public.ax_objects"), "12");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM alkistemp.ax_objects"), "0");
}
