// arvelo-cli and the archive: downloads feed it, its commands read it, and
// it never costs a file: an archive that cannot be written, an import
// killed at any moment, two programs at once, a server that dies.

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

namespace {

using namespace e2e;
using namespace std::chrono_literals;

struct Result {
    int exit = -1;
    std::string out;
    std::string err;
};

class ArchiveCliTest : public ::testing::Test {
  protected:
    // A shell command, killed after two minutes; what it printed.
    Result Shell(const std::string& command) {
        const std::string out = dir_.File("stdout.txt");
        const std::string err = dir_.File("stderr.txt");
        const int status =
            std::system(("timeout -s KILL 120 sh -c " + pgtest::ShellQuoted(command) + " >'" + out +
                         "' 2>'" + err + "' </dev/null")
                            .c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out), ReadText(err)};
    }
    Result Cli(const std::string& args) { return Shell(kCli + " " + args); }
    // WELL 7: a level logger at 15 minutes and a baro at 30 (from baroFrom
    // on, when given) imported, its reference point and baro declared, and
    // a field sheet of two dips written (sheet.csv); the archive option.
    std::string Well7(const std::string& baroFrom = "") {
        const std::vector<archivetest::LogRecipe> logs = archivetest::LevelAndBaroLogs();
        archivetest::SaveLog(archivetest::MakeLog(logs[0]), Path("logs/1.omb"));
        archivetest::SaveLog(archivetest::MakeLog(logs[1]), Path("logs/2.omb"));
        std::FILE* sheet = std::fopen(Path("sheet.csv").c_str(), "wb");
        if (sheet != nullptr) {
            std::fputs(
                "well,time,depth_m,note\r\n\"WELL 7\",2024-03-16T01:15:00+01:00,2.0,tape\r\n"
                "WELL 7,2024-03-16T03:00:00Z,1.5,\"after the log, 3 h\"\r\n",
                sheet);
            std::fclose(sheet);
        }
        const std::string archive = " --archive '" + dir_.File("archive.sqlite") + "'";
        const Result imported = Cli("archive import '" + dir_.File("logs") + "'" + archive);
        EXPECT_EQ(imported.exit, 0) << imported.out << imported.err;
        for (const std::string& declare :
             {std::string("well set 'WELL 7' --reference 10.5 --datum 'm NAP'"),
              "well baro 'WELL 7' --logger PX00-00000201" +
                  (baroFrom.empty() ? "" : " --from " + baroFrom)}) {
            const Result r = Cli(declare + archive);
            EXPECT_EQ(r.exit, 0) << declare << ": " << r.err;
        }
        return archive;
    }

    std::string Path(const std::string& name) {
        const std::string path = dir_.File(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        return path;
    }
    // A folder of logs of one logger, each repeating the one before and adding samples.
    std::string LogFolder(const std::string& name, int logs, int samples, int channels) {
        for (int i = 0; i < logs; ++i) {
            archivetest::LogRecipe recipe;
            recipe.values.assign(channels, {});
            for (int k = 0; k < samples * (i + 1); ++k) {
                for (int j = 0; j < channels; ++j) {
                    recipe.values[j].push_back((k * 7 + j * 13) % 5000 / 100.0);
                }
            }
            archivetest::SaveLog(archivetest::MakeLog(recipe),
                                 Path(name + "/log" + std::to_string(i) + ".omb"));
        }
        return dir_.File(name);
    }
    // Every download whole, or not there: the samples stored are the new
    // samples of the downloads stored. The number of samples.
    static int64_t ExpectWholeLogs(const std::string& location) {
        const auto archive = archive::Archive::Open(location);
        const auto none = [](const archive::Failure& failure) {
            ADD_FAILURE() << failure.message;
            return archive::Failure{};
        };
        const auto read = archive ? (*archive)->Downloads() : none(archive.failure());
        const auto held = archive ? (*archive)->Loggers() : none(archive.failure());
        const std::vector<archive::DownloadRow> downloads =
            read ? *read : std::vector<archive::DownloadRow>{};
        const std::vector<archive::LoggerSummary> loggers =
            held ? *held : std::vector<archive::LoggerSummary>{};
        EXPECT_TRUE(read && held);
        int64_t added = 0;
        for (const auto& d : downloads) {
            added += d.newSamples;
        }
        int64_t stored = 0;
        for (const auto& l : loggers) {
            stored += l.held.samples;
        }
        EXPECT_EQ(added, stored);
        return stored;
    }

    const std::string kCli = std::string("'") + ARVELO_CLI_PROGRAM + "'";
    simtest::TempDir dir_;
};

// What the file holds of its first channel, as archive series prints it.
std::string SeriesOfFile(const std::string& path) {
    const ReadResult read = ReadDataFile(path);
    EXPECT_TRUE(read.ok()) << read.Message();
    const LogChannel& channel = *read.log.channel(0);
    const auto trimmed = [](std::string_view text) {
        return std::string(text.substr(0, text.find_last_not_of(' ') + 1));
    };
    std::string csv = "time_utc," + trimmed(FieldText(channel.header().identification)) + " [" +
                      trimmed(FieldText(channel.header().rangeUnit)) + "]\n";
    const std::vector<SampleTime> times = SampleTimes(read.log);
    for (int k = 0; k < channel.sampleCount(); ++k) {
        csv += archive::IsoTime(TenthsOf(times[k]).count()) + "," +
               DecimalText(channel.values()[k], channel.header().rangeDecimals) + "\n";
    }
    return csv;
}

TEST_F(ArchiveCliTest, ArgumentsTheArchiveCommandsRefuse) {
    const std::pair<const char*, const char*> cases[] = {
        {"archive", "archive needs a subcommand"},
        {"archive merge", "unknown archive subcommand merge"},
        {"archive import", "archive import needs the files or folders"},
        {"archive series PX00-01", "archive series needs SERIAL and CHANNEL"},
        {"archive series PX00-01 1 --from yesterday", "--from takes a time"},
        {"archive export --out copy.omb", "archive export needs --download ID and --out FILE"},
        {"archive loggers extra", "unexpected argument extra"},
        {"archive resolve PX00-01 1 --keep other", "archive resolve needs --time T and --keep"},
        {"archive resolve PX00-01 1 --time 2024-03-16 --keep other",
         "--time takes a time as archive conflicts"},
        {"archive resolve PX00-01 1 --time 2024-03-16T00:15:00.0Z --keep best",
         "--keep takes first, other, none or a download's number"},
        {"download --port COM1 --archive a.sqlite --no-archive", "exclude each other"},
        {"archive import a.omb --clock 01:00", "--clock takes an offset from UTC"},
        {"archive import a.omb --clock -12:30", "--clock takes an offset from UTC"},
        {"well", "well needs a subcommand"},
        {"well move W7", "unknown well subcommand move"},
        {"well series W7", "well series needs WELL and CHANNEL"},
        {"well merge W7", "well merge needs WELL and OTHER"},
        {"well list W7", "unexpected argument W7"},
        {"well deploy W7 --from 2024-03-16", "well deploy needs --logger SERIAL and --from T"},
        {"well rename W7 W8 --clock +01:00", "unexpected argument --clock"},
        {"well dip W7 --time 2024-03-16T10:00:00+1:00 --depth 2", "--time takes a time"},
        {"well level W7 --vented", "unexpected argument --vented"},
    };
    for (const auto& [args, complaint] : cases) {
        const Result r = Cli(args);
        EXPECT_EQ(r.exit, 2) << args;
        EXPECT_NE(r.err.find(complaint), std::string::npos) << args << ": " << r.err;
    }
}

TEST_F(ArchiveCliTest, DownloadsFeedTheArchiveOnceAndItsSeriesIsWhatTheFilesHold) {
    VirtualReader reader(ImageOf("two-logs.json"));  // its sandbox holds the data folder too
    const std::string download = "download --port " + reader.Port() + " --name-parts 0 --out ";
    Result r = Cli(download + Path("first/"));
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find("archived " + dir_.File("first/log2.omb") + ": 6 new samples"),
              std::string::npos)
        << r.err;
    r = Cli(download + Path("second/"));
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find("log2.omb: 0 new samples, 6 duplicates, 0 conflicts"), std::string::npos)
        << r.err;
    // Its last lines: what each logger brought, which was nothing new.
    EXPECT_TRUE(r.err.ends_with(" repeated: nothing new.\n")) << r.err;
    r = Cli(download + Path("third/") + " --no-archive");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err.find("archived"), std::string::npos) << r.err;

    // What was archived during the download is known when the folder is imported.
    r = Cli("archive import '" + dir_.File("first") + "'");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("log2.omb: already in the archive (download 2)"), std::string::npos)
        << r.out;
    r = Cli("archive downloads");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;  // a title, 4 downloads

    const std::string csv = dir_.File("well9.csv");
    r = Cli("archive series '..00-12767  2...' PUMPED --out '" + csv + "'");
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string expected = SeriesOfFile(dir_.File("first/log2.omb"));
    EXPECT_EQ(ReadText(csv), expected);
    r = Cli("archive series '..00-12767  2...' 1 --from 2024-05-14T08:00:02.0Z --to 2024-05-14");
    EXPECT_EQ(r.out, expected.substr(0, expected.find('\n') + 1) +
                         expected.substr(expected.find("2024-05-14T08:00:02.0Z")));

    // pandas reads it with nothing but the dates to parse.
    if (Shell("/usr/bin/python3 -c 'import pandas'").exit != 0) {
        GTEST_SKIP() << "pandas check skipped: Debian's python3-pandas is not installed";
    }
    r = Shell("/usr/bin/python3 -c \"import pandas; f = pandas.read_csv('" + csv +
              "', parse_dates=['time_utc']); print(f['time_utc'].dt.tz, len(f), f.columns[1],"
              " f.iloc[0, 0].isoformat(), f.iloc[-1, 1])\"");
    const std::string lastValue = expected.substr(expected.rfind(',') + 1);
    EXPECT_EQ(r.out, "UTC 3 PUMPED [M] 2024-05-14T08:00:01+00:00 " + lastValue) << r.err;
}

// A logger moved between two wells, its clock an hour ahead of UTC: each
// well keeps its own record, in UTC; what the user declares is kept.
TEST_F(ArchiveCliTest, AWellKeepsItsRecordWhenItsLoggerMoves) {
    archivetest::LogRecipe south;
    south.location =
        "BRUNNEN S\xDC"
        "D 3";
    south.start = "00:00:01 16/03/24";  // 01:00 by the logger's clock: 00:00 UTC
    south.values = {{1, 2}};
    archivetest::LogRecipe east = south;
    east.location = "WELL FIELD EAST W7";
    east.start = "00:00:02 16/03/24";
    east.values = {{7}};
    archivetest::SaveLog(archivetest::MakeLog(south), Path("logs/1.omb"));
    archivetest::SaveLog(archivetest::MakeLog(east), Path("logs/2.omb"));
    const std::string archive = " --archive '" + dir_.File("archive.sqlite") + "'";
    ASSERT_EQ(Cli("archive import '" + dir_.File("logs") + "' --clock +01:00" + archive).exit, 0);
    Result r = Cli("well series 'BRUNNEN SÜD 3' LEVEL" + archive);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out,
              "time_utc,LEVEL [cm],logger\n2024-03-16T00:00:00.0Z,1.00,PX00-01276701\n"
              "2024-03-16T00:15:00.0Z,2.00,PX00-01276701\n");
    r = Cli("archive series PX00-01276701 1 --to 2024-03-16T00:00:00Z" + archive);
    EXPECT_EQ(r.out, "time_utc,LEVEL [cm]\n2024-03-16T00:00:00.0Z,1.00\n") << r.err;

    ASSERT_EQ(Cli("well rename 'WELL FIELD EAST W7' 'East 7'" + archive).exit, 0);
    r =
        Cli("well deploy 'East 7' --logger PX00-01276701 --from 2024-03-16T00:15:00Z"
            " --to 2024-03-16T00:30:00Z --clock +01:00" +
            archive);
    ASSERT_EQ(r.exit, 0) << r.err;
    r = Cli("well list" + archive);
    EXPECT_EQ(r.out,
              "BRUNNEN SÜD 3 (names: BRUNNEN SÜD 3)\n"
              "  PX00-01276701 from 2024-03-16T00:00:00.0Z to 2024-03-16T00:15:00.0Z clock "
              "UTC+01:00\n"
              "  PX00-01276701 from 2024-03-16T00:30:00.0Z to 2024-03-16T01:00:00.0Z clock "
              "UTC+01:00\n"
              "East 7 (names: WELL FIELD EAST W7)\n"
              "  PX00-01276701 from 2024-03-16T00:15:00.0Z to 2024-03-16T00:30:00.0Z clock "
              "UTC+01:00 (declared)\n"
              "  PX00-01276701 from 2024-03-16T01:00:00.0Z to now clock UTC+01:00\n")
        << r.err;
    r = Cli("well series 'WELL FIELD EAST W7' 1" + archive);
    EXPECT_EQ(r.out,
              "time_utc,LEVEL [cm],logger\n2024-03-16T00:15:00.0Z,2.00,PX00-01276701\n"
              "2024-03-16T01:00:00.0Z,7.00,PX00-01276701\n");
    r = Cli("well merge 'East 7' 'NO SUCH WELL'" + archive);
    EXPECT_EQ(r.exit, 10);
    EXPECT_NE(r.err.find("no well NO SUCH WELL in the archive"), std::string::npos) << r.err;
}

// A well's levels from the command line: its facts, its barometric logger
// and a field sheet of dips declared, the levels of a span and the dips
// listed, and what is refused said so.
TEST_F(ArchiveCliTest, AWellsLevelsComeFromItsFactsItsBaroAndAFieldSheet) {
    const std::string archive = Well7();
    Result r = Cli("well dips import '" + dir_.File("sheet.csv") + "'" + archive);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "2 dips imported\n");
    r = Cli("well level 'WELL 7' --from 2024-03-16T00:15:00Z --to 2024-03-16T00:30:00Z" + archive);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out,
              "time_utc,water_column_m,depth_m,level_m,flags\n"
              "2024-03-16T00:15:00.0Z,0.8900,2.0000,8.5000,\n"
              "2024-03-16T00:30:00.0Z,0.9800,1.9100,8.5900,D\n");
    r = Cli("well dips 'WELL 7'" + archive);
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string used =
        "time_utc,depth_m,note,logger,estimate_m,offset_m,drift_mm_per_day,not_used_because\n"
        "2024-03-16T00:15:00.0Z,2.0000,tape,PX00-00000101,-0.8900,2.8900,,\n"
        "2024-03-16T03:00:00.0Z,1.5000,\"after the log, 3 h\",";
    EXPECT_EQ(r.out.substr(0, used.size()), used);
    EXPECT_GT(r.out.size(), used.size() + 8) << r.out;  // why it is not used

    // Refused, each with why: a density that is none, a sheet line that is
    // not one (and nothing of that sheet taken), a depth that is no number.
    std::FILE* sheet = std::fopen(Path("bad.csv").c_str(), "wb");
    ASSERT_NE(sheet, nullptr);
    std::fputs("WELL 7,2024-03-16T04:00:00Z,1.4\nWELL 7,yesterday,1.3\n", sheet);
    std::fclose(sheet);
    const struct {
        std::string args;
        int exit;
        const char* says;
    } refused[] = {
        {"well level 'WELL 7' --density water", 2, "--density takes kell or a number of kg/m3"},
        {"well dips import '" + dir_.File("bad.csv") + "'", 7, "line 2: the time yesterday"},
        {"well dip 'WELL 7' --time 2024-03-16T05:00:00Z --depth deep", 10,
         "the depth to water is a number"},
    };
    for (const auto& c : refused) {
        r = Cli(c.args + archive);
        EXPECT_EQ(r.exit, c.exit) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    }
    r = Cli("well dips 'WELL 7'" + archive);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;  // still two dips
}

// The three series commands in the forms other tools read unedited: pandas
// reads each as a float series on a time index without a zone, and each
// WaterML document passes the OGC schemas (where the schemas are at hand)
// with its ids unique, its unit given and a point for every sample, the one
// without a baro nil.
TEST_F(ArchiveCliTest, SeriesExportAsPandasAndWaterMlReadThem) {
    const std::string archive = Well7("2024-03-16T00:10:00Z");
    ASSERT_EQ(Cli("well dips import '" + dir_.File("sheet.csv") + "'" + archive).exit, 0);
    const struct {
        std::string command;
        const char* pandas;  // what --format pandas writes
        int points;          // in the WaterML document, nil ones too
    } commands[] = {
        {"well level 'WELL 7'",
         // No baro before 00:30: the dip at 00:15 cannot be matched, so the
         // levels are not tied to it (flag N).
         "time_utc,level_m\n2024-03-16 00:30:00,11.4800\n2024-03-16 00:45:00,11.5700\n", 4},
        {"well level 'WELL 7' --quantity water_column --from 2024-03-16T00:30:00Z",
         "time_utc,water_column_m\n2024-03-16 00:30:00,0.9800\n2024-03-16 00:45:00,1.0700\n", 2},
        {"well series 'WELL 7' 1 --to 2024-03-16T00:15:00Z",
         "time_utc,LEVEL_cm\n2024-03-16 00:00:00,1100.00\n2024-03-16 00:15:00,1110.00\n", 2},
        {"archive series PX00-00000201 1",
         "time_utc,LEVEL_cm\n2024-03-16 00:00:00,1020.00\n2024-03-16 00:30:00,1022.00\n"
         "2024-03-16 01:00:00,1024.00\n",
         3},
    };
    const std::string schemas = ARVELO_OGC_SCHEMAS;
    const bool validate = std::filesystem::exists(schemas + "/catalog.xml");
    if (!validate) {
        std::printf("WaterML not validated: no OGC schemas at %s\n", schemas.c_str());
    }
    const bool pandas = Shell("/usr/bin/python3 -c 'import pandas'").exit == 0;
    const auto rows = [](const char* csv) {  // below the titles
        return static_cast<int>(std::count(csv, csv + std::strlen(csv), '\n')) - 1;
    };
    for (const auto& c : commands) {
        const std::string csv = Path("pandas.csv");
        Result r = Cli(c.command + " --format pandas --out '" + csv + "'" + archive);
        ASSERT_EQ(r.exit, 0) << c.command << ": " << r.err;
        EXPECT_EQ(ReadText(csv), c.pandas) << c.command;
        if (pandas) {
            r = Shell(
                "/usr/bin/python3 -c 'import pandas as pd, sys; s = pd.read_csv(sys.argv[1],"
                " index_col=0, parse_dates=True).squeeze(\"columns\"); print(s.dtype,"
                " s.index.dtype, s.index.tz, len(s))' '" +
                csv + "'");
            EXPECT_EQ(r.out, "float64 datetime64[ns] None " + std::to_string(rows(c.pandas)) + "\n")
                << c.command << ": " << r.err;
        }
        const std::string xml = Path("series.xml");
        r = Cli(c.command + " --format waterml --out '" + xml + "'" + archive);
        ASSERT_EQ(r.exit, 0) << c.command << ": " << r.err;
        const std::string text = ReadText(xml);
        if (validate) {
            r = Shell("XML_CATALOG_FILES='" + schemas +
                      "/catalog.xml' xmllint --nonet --noout"
                      " --schema http://schemas.opengis.net/waterml/2.0/waterml2.xsd '" +
                      xml + "'");
            EXPECT_EQ(r.exit, 0) << c.command << ": " << r.err;
        }
        // What the schemas do not check: every id once, the unit, the points.
        std::vector<std::string> ids;
        for (std::size_t at = text.find("gml:id=\""); at != std::string::npos;
             at = text.find("gml:id=\"", at + 1)) {
            ids.push_back(text.substr(at + 8, text.find('"', at + 8) - at - 8));
        }
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << c.command;
        EXPECT_NE(text.find("<wml2:uom code=\""), std::string::npos) << c.command;
        const auto count = [&text](const std::string& what) {
            std::size_t n = 0;
            for (std::size_t at = text.find(what); at != std::string::npos;
                 at = text.find(what, at + 1)) {
                ++n;
            }
            return static_cast<int>(n);
        };
        EXPECT_EQ(count("<wml2:MeasurementTVP>"), c.points) << c.command;
        // The points carry the values pandas reads, in the same order.
        std::string values, expected;
        for (std::size_t at = text.find("<wml2:value>"); at != std::string::npos;
             at = text.find("<wml2:value>", at + 1)) {
            values += text.substr(at + 12, text.find('<', at + 12) - at - 12) + "\n";
        }
        std::istringstream rowsRead(c.pandas);
        std::string line;
        std::getline(rowsRead, line);  // the titles
        while (std::getline(rowsRead, line)) {
            expected += line.substr(line.find(',') + 1) + "\n";
        }
        EXPECT_EQ(values, expected) << c.command;
        EXPECT_EQ(count("xsi:nil=\"true\""), c.points - rows(c.pandas)) << c.command;
    }
    // The level Graph as a picture, without a display; a picture of no known kind refused.
    Result r =
        Cli("well plot 'WELL 7' --quantity depth --out '" + Path("well7.png") + "'" + archive);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_GT(std::filesystem::file_size(Path("well7.png")), 1000u);
    r = Cli("well plot 'WELL 7' --out '" + Path("well7.txt") + "'" + archive);
    EXPECT_EQ(r.exit, 7) << r.err;
}

// A conflict listed with both downloads' files and dates, resolved to the
// other value, which the series then shows, and the choice taken back.
TEST_F(ArchiveCliTest, AConflictIsResolvedAndTakenBack) {
    for (const auto& [name, second] : {std::pair{"a.omb", 2.0}, std::pair{"b.omb", 2.5}}) {
        archivetest::LogRecipe recipe;
        recipe.values = {{1, second}};
        archivetest::SaveLog(archivetest::MakeLog(recipe), Path(std::string("logs/") + name));
    }
    const std::string at = " --archive '" + dir_.File("a.sqlite") + "'";
    ASSERT_EQ(Cli("archive import '" + dir_.File("logs") + "'" + at).exit, 0);
    const std::string conflict =
        "PX00-01276701 channel 1 LEVEL 2024-03-16T00:15:00.0Z: first 2.00"
        " (download 1, a.omb, imported ";
    Result r = Cli("archive conflicts" + at);
    EXPECT_NE(r.out.find(conflict), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("), other 2.50 (download 2, b.omb, imported "), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("): open\n")) << r.out;
    const std::string resolve = "archive resolve PX00-01276701 1 --time 2024-03-16T00:15:00.0Z";
    r = Cli(resolve + " --keep other" + at);
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string series = "archive series PX00-01276701 LEVEL" + at;
    EXPECT_EQ(Cli(series).out,
              "time_utc,LEVEL [cm]\n2024-03-16T00:00:00.0Z,1.00\n2024-03-16T00:15:00.0Z,2.50\n");
    r = Cli("archive conflicts" + at);
    EXPECT_NE(r.out.find(": keeps 2.50 of download 2, chosen by "), std::string::npos) << r.out;
    ASSERT_EQ(Cli(resolve + " --keep none" + at).exit, 0);
    EXPECT_EQ(Cli(series).out,
              "time_utc,LEVEL [cm]\n2024-03-16T00:00:00.0Z,1.00\n2024-03-16T00:15:00.0Z,2.00\n");
    EXPECT_TRUE(Cli("archive conflicts" + at).out.ends_with("): open\n"));
    r = Cli(resolve + " --keep 9" + at);
    EXPECT_EQ(r.exit, 10);
    EXPECT_NE(r.err.find("download 9 gave none of the values"), std::string::npos) << r.err;
    r = Cli("archive resolve --help");
    EXPECT_EQ(r.exit, 0);
    EXPECT_NE(r.out.find("--keep first|other|none|ID"), std::string::npos) << r.out;
}

// A reader's Latin-1 text (0xDC) is shown as the character it is (UTF-8), and the table
// keeps its columns: a character of two UTF-8 bytes takes one column.
TEST_F(ArchiveCliTest, ALatin1LocationIsShownAsItsCharacterInItsColumn) {
    archivetest::LogRecipe south;
    south.location =
        "BRUNNEN S\xDC"
        "D 3";
    south.values = {{1, 2}};
    archivetest::LogRecipe north = south;
    north.location = "BRUNNEN NORTH 3";
    north.serial = "PX00-012768";
    archivetest::SaveLog(archivetest::MakeLog(south), Path("logs/south.omb"));
    archivetest::SaveLog(archivetest::MakeLog(north), Path("logs/north.omb"));
    const std::string archive = " --archive '" + dir_.File("archive.sqlite") + "'";
    ASSERT_EQ(Cli("archive import '" + dir_.File("logs") + "'" + archive).exit, 0);
    const Result r = Cli("archive loggers" + archive);
    ASSERT_NE(r.out.find("BRUNNEN SÜD 3    "), std::string::npos) << r.out;
    // The column after the locations starts at the same character in every row.
    std::vector<std::size_t> starts;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("BRUNNEN");
        if (at != std::string::npos) {
            const std::string before =
                line.substr(0, line.find_first_not_of(' ', line.find("  ", at)));
            starts.push_back(std::count_if(before.begin(), before.end(), [](char c) {
                return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            }));
        }
    }
    ASSERT_EQ(starts.size(), 2u) << r.out;
    EXPECT_EQ(starts[0], starts[1]) << r.out;
    EXPECT_NE(Cli("archive downloads" + archive).out.find("  BRUNNEN SÜD 3  "), std::string::npos);
}

// An archive that cannot be written: the files are saved all the same, the
// user is told, the exit code says so, and the archive holds nothing half.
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
