// arvelo-cli and an archive that fails: it never costs a file. An archive that
// cannot be written, a location refused, one read-only, a connection lost,
// an import killed at any moment, two programs at once, a server that dies.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "archive/Archive.h"
#include "archive/IsoTime.h"
#include "datafile/DataFileReader.h"
#include "device/FixedText.h"
#include "device/SampleTime.h"
#include "settings/SettingsStore.h"
#include "support/ArchiveLogs.h"
#include "support/DownloadTestSupport.h"
#include "support/PostgresServer.h"

#include "ArchiveCliTest.h"

namespace {

using namespace archiveclitest;

TEST_F(ArchiveCliTest, AnArchiveThatCannotBeWrittenCostsNoFile) {
    VirtualReader reader(ImageOf("two-logs.json"));
    std::filesystem::create_directories(dir_.File("a-folder"));
    const struct {
        const char* name;
        std::string location;
        std::string limit;  // ulimit -f, in blocks of 512 bytes
        std::string told;
        bool stored = false;  // in the settings, not given with --archive
    } cases[] = {
        {"a folder", dir_.File("a-folder"), "unlimited", "cannot open the archive"},
        {"a full disk", dir_.File("full.sqlite"), "40", "the archive"},
        {"a server that refuses",
         "postgresql:///archive?host=" + dir_.File("no-server") + "&user=nobody", "unlimited",
         "cannot open the archive postgresql:///archive?host="},
        {"a password in a location stored before they were refused",
         "postgresql://me:secret@localhost/archive?password=secret", "unlimited",
         "cannot open the archive postgresql://me:***@localhost/archive?password=***: the"
         " location holds a password",
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = Path("out" + std::to_string(++n) + "/");
        if (c.stored) {
            ASSERT_TRUE(settings::SettingsKey(settings::KEY_ARCHIVE)
                            .SetString(settings::VALUE_ARCHIVE_LOCATION,
                                       QString::fromStdString(c.location)));
        }
        // A write past the limit fails (as on a full disk) instead of ending the program.
        const Result r = Shell("trap '' XFSZ; ulimit -f " + c.limit + "; " + kCli +
                               " download --port " + reader.Port() + " --name-parts 0 --out " +
                               out + (c.stored ? "" : " --archive '" + c.location + "'"));
        EXPECT_EQ(r.exit, 10) << r.err;
        EXPECT_EQ(r.out, "saved " + out + "log1.omb\nsaved " + out + "log2.omb\n");
        EXPECT_TRUE(ReadDataFile(out + "log2.omb").ok());
        EXPECT_NE(r.err.find("the archive was not updated with " + out + "log1.omb: " + c.told),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("locked"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
    }
    ExpectWholeLogs(dir_.File("full.sqlite"));
}

// --archive with a location that names no archive, or holds a password (Zq7
// and Xw9 its parts): refused before anything is done, in words that show
// no part of the password, and never taken for a file's name.
TEST_F(ArchiveCliTest, ALocationRefusedShowsNoPasswordAndMakesNoFile) {
    VirtualReader reader(ImageOf("two-logs.json"));
    const std::string password = "the location holds a password";
    const std::string neither = "the location is neither an SQLite file's path nor";
    const std::string cases[][3] = {
        {"postgresql://desk:Zq7/Xw9@host/db", "postgresql://desk:***@host/db", password},
        {"postgresql://desk:Zq7%Xw9@host/db", "postgresql://desk:***@host/db", password},
        {"postgresql://desk:Zq7Xw9@[::1", "postgresql://desk:***@[::1", password},
        {"postgresql://desk:Zq7@Xw9@host/db", "postgresql://desk:***@host/db", password},
        {"host=db pass%77ord=Zq7Xw9", "host=db pass%77ord=***", password},
        {"Postgresql://desk:Zq7Xw9@host/db", "Postgresql://desk:***@host/db", password},
        {"postgress://desk:Zq7Xw9@host/db", "postgress://desk:***@host/db", neither},
    };
    const std::string here = Path("here/");
    for (const auto& [location, shown, why] : cases) {
        for (const std::string& command : {std::string("archive loggers"),
                                           "download --port " + reader.Port() + " --out " + here}) {
            SCOPED_TRACE(location + ", " + command);
            const Result r = Shell("cd '" + here + "' && " + kCli + " " + command + " --archive " +
                                   pgtest::ShellQuoted(location));
            EXPECT_EQ(r.exit, 2);
            EXPECT_TRUE(r.err.starts_with("arvelo-cli: --archive " + shown + ": " + why)) << r.err;
            EXPECT_EQ((r.out + r.err).find("Zq7"), std::string::npos);
            EXPECT_EQ((r.out + r.err).find("Xw9"), std::string::npos);
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(here));
}

// A shared folder, an archive its user may only read: read, never written,
// and nothing left beside it that its owner could not use; the owner's
// changes still in its log are read too.
TEST_F(ArchiveCliTest, AReadOnlyArchiveIsReadButNotWritten) {
    const std::string logs = LogFolder("logs", 1, 10, 1);
    const std::string location = Path("shared/archive.sqlite");
    ASSERT_EQ(Cli("archive import '" + logs + "' --archive '" + location + "'").exit, 0);
    std::filesystem::permissions(dir_.File("shared"), std::filesystem::perms::all);
    std::filesystem::permissions(location, std::filesystem::perms(0444));
    const auto files = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.File("shared"))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    // Root may write any file: the program runs as nobody then.
    const std::string as =
        geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    const std::string more = LogFolder("more", 2, 20, 1);
    for (const bool ownerAtWork : {false, true}) {
        SCOPED_TRACE(ownerAtWork ? "while its owner has it open" : "alone");
        std::unique_ptr<archive::Archive> owner;
        if (ownerAtWork) {
            std::filesystem::permissions(location, std::filesystem::perms(0644));
            auto opened = archive::Archive::Open(location);
            ASSERT_TRUE(opened) << opened.failure().message;
            owner = std::move(*opened);
            ASSERT_TRUE(owner->ImportFile(more + "/log0.omb", "desk").ok());
            std::filesystem::permissions(location, std::filesystem::perms(0444));
        }
        const std::vector<std::string> before = files();
        Result r = Shell(as + kCli + " archive import '" + more + "' --archive '" + location + "'");
        EXPECT_EQ(r.exit, 10) << r.err;
        EXPECT_NE(r.err.find("may not be written"), std::string::npos) << r.err;
        r = Shell(as + kCli + " archive loggers --archive '" + location + "'");
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_NE(r.out.find(ownerAtWork ? "  20  " : "  10  "), std::string::npos) << r.out;
        EXPECT_EQ(files(), before);
        if (owner) {
            EXPECT_TRUE(owner->ImportFile(more + "/log1.omb", "desk").ok());
        }
    }
}

// A server lost while a log is committed: the log may or may not be in,
// and the import says so and goes on with the other files; importing
// again settles it. The server cuts the first commit off.
TEST_F(ArchiveCliTest, AConnectionLostAtCommitIsSaidSoAndTheOtherFilesGoIn) {
    pgtest::PostgresServer& server = pgtest::SharedServer();
    if (!server.Why().empty()) {
        GTEST_SKIP() << "PostgreSQL case skipped: " << server.Why();
    }
    const std::string database = server.NewDatabase();
    const std::string location = server.Uri(database);
    const std::string logs = LogFolder("logs", 3, 20, 1);
    ASSERT_EQ(Cli("archive loggers --archive '" + location + "'").exit, 0);  // the tables
    ASSERT_TRUE(
        server.Psql("CREATE SEQUENCE commits;"
                    "CREATE FUNCTION cut() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                    " IF nextval('commits') = 1 THEN"
                    " PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(10); END IF;"
                    " RETURN NULL; END $$;"
                    "CREATE CONSTRAINT TRIGGER cut AFTER INSERT ON downloads"
                    " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION cut();",
                    database));
    const std::string import = "archive import '" + logs + "' --archive '" + location + "'";
    Result r = Cli(import);
    EXPECT_EQ(r.exit, 10) << r.err;
    EXPECT_NE(r.err.find("log0.omb: the connection to the archive"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("was lost while the log was being committed"), std::string::npos);
    EXPECT_NE(r.err.find("importing it again settles it"), std::string::npos);
    EXPECT_NE(r.err.find("1 of 3 files not imported (1 of them perhaps in)"), std::string::npos);
    EXPECT_NE(r.out.find("log1.omb: imported"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("log2.omb: imported"), std::string::npos) << r.out;
    r = Cli(import);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("log0.omb: imported"), std::string::npos) << r.out;
    EXPECT_EQ(ExpectWholeLogs(location), 60);
}

TEST_F(ArchiveCliTest, AnImportKilledAtAnyMomentLeavesWholeLogsAndRunningItAgainCompletesIt) {
    const std::string logs = LogFolder("logs", 6, 3000, 4);
    const std::string location = dir_.File("archive.sqlite");
    const std::string import = kCli + " archive import '" + logs + "' --archive '" + location + "'";
    std::mt19937 random(20);
    for (int kill = 0; kill < 5; ++kill) {
        const int ms = std::uniform_int_distribution<int>(20, 400)(random);
        SCOPED_TRACE("killed after " + std::to_string(ms) + " ms");
        Shell(import + " & pid=$!; sleep " + std::to_string(ms / 1000.0) +
              "; kill -9 $pid; wait $pid");
        ExpectWholeLogs(location);
    }
    const Result r = Shell(import);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ExpectWholeLogs(location), 18000 * 4);
}

// Two programs at once on one archive, with logs that overlap: each waits
// for the other as needed, and every sample is stored once.
TEST_F(ArchiveCliTest, TwoImportersAtOnceStoreEachSampleOnce) {
    const std::string a = LogFolder("a", 4, 2000, 3);
    const std::string b = LogFolder("b", 4, 2500, 3);
    std::vector<std::string> locations = {dir_.File("archive.sqlite")};
    pgtest::PostgresServer& server = pgtest::SharedServer();
    if (server.Why().empty()) {
        locations.push_back(server.Uri(server.NewDatabase()));
    } else {
        std::printf("PostgreSQL case skipped: %s\n", server.Why().c_str());
    }
    for (const std::string& location : locations) {
        SCOPED_TRACE(location);
        const std::string import = kCli + " archive import --archive '" + location + "' '";
        const Result r = Shell(import + a + "' & " + import + b + "'; wait");
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 8) << r.out << r.err;
        EXPECT_EQ(r.out.find("refused"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ExpectWholeLogs(location), 10000 * 3);
    }
}

TEST_F(ArchiveCliTest, AServerThatDiesMidImportLeavesNothingHalfImported) {
    pgtest::PostgresServer server;  // its own: this one dies
    if (!server.Why().empty()) {
        GTEST_SKIP() << "PostgreSQL case skipped: " << server.Why();
    }
    const std::string database = server.NewDatabase();
    const std::string location = server.Uri(database);
    const std::string logs = LogFolder("logs", 3, 2000, 2);
    const std::string import = "archive import '" + logs + "' --archive '" + location + "'";
    ASSERT_EQ(Cli("archive import '" + logs + "/log0.omb' --archive '" + location + "'").exit, 0);
    // Another session holds the samples' table: the import waits inside its
    // transaction, and there the server dies.
    std::system(
        (server.PsqlCommand("BEGIN; LOCK TABLE sample_blocks; SELECT pg_sleep(60);", database) +
         " >/dev/null 2>&1 &")
            .c_str());
    std::thread killer([&server] {
        std::this_thread::sleep_for(2s);
        server.Stop(true);
    });
    Result r = Cli(import);
    killer.join();
    EXPECT_EQ(r.exit, 10) << r.err;
    EXPECT_NE(r.err.find("was lost"), std::string::npos) << r.err;
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(ExpectWholeLogs(location), 2000 * 2);
    r = Cli(import);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ExpectWholeLogs(location), 6000 * 2);
}

}  // namespace
