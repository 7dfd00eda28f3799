// The station's ADIF log: records with exact lengths, FT4 under MFSK, the
// header once, appending that never rewrites, and worked-before read from
// any program's log.

#include "log/adif.hpp"

#include "support/process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace skedtone {
namespace {

// 2026-12-19 14:30:00 UTC.
constexpr UtcMicros T0 = 1'797'690'600LL * MICROS_PER_SECOND;

// Only call and mode vary; the other values are fixed because the tests compare whole records with
// them. The contact lasts 75 seconds, so 143000 ends at 143115, and 14075512 Hz is written as
// 14.075512 MHz.
LogRecord contact(const std::string& call, const std::string& mode = "FT8")
{
    LogRecord r;
    r.call = call;
    r.grid = "EN37";
    r.mode = mode;
    r.rst_sent = -12;
    r.rst_received = 3;
    r.time_on = T0;
    r.time_off = T0 + 75 * MICROS_PER_SECOND;
    r.band = "20m";
    r.frequency = 14'075'512;
    r.station_callsign = "K1ABC";
    r.my_gridsquare = "FN42";
    return r;
}

// Binary mode keeps line ends as they are on disk, which the byte comparisons rely on. A file that
// cannot be opened reads as an empty string.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Removes what an earlier run left behind, so a test starts without a file. The path depends on
// the name alone, so each test needs a name of its own.
std::string scratch(const std::string& name)
{
    const std::string path = (std::filesystem::temp_directory_path() / ("skedtone-log-" + name)).string();
    std::filesystem::remove(path);
    return path;
}

TEST(Adif, RecordsHoldEveryFieldWithItsExactLength)
{
    const std::optional<std::string> ft8 = adif_record(contact("W9XYZ"));
    ASSERT_TRUE(ft8);
    // Lengths count the characters of the value, sign and decimal point included: +03 is 3 and
    // 14.075512 is 9.
    EXPECT_EQ(*ft8, "<CALL:5>W9XYZ <GRIDSQUARE:4>EN37 <MODE:3>FT8 <RST_SENT:3>-12 <RST_RCVD:3>+03 "
                    "<QSO_DATE:8>20261219 <TIME_ON:6>143000 <QSO_DATE_OFF:8>20261219 <TIME_OFF:6>143115 "
                    "<BAND:3>20m <FREQ:9>14.075512 <STATION_CALLSIGN:5>K1ABC <MY_GRIDSQUARE:4>FN42 <EOR>\n");
    const std::optional<std::string> ft4 = adif_record(contact("W9XYZ", "FT4"));
    ASSERT_TRUE(ft4);
    // ADIF lists FT4 as a submode of MFSK, so one mode becomes two fields here.
    EXPECT_NE(ft4->find("<MODE:4>MFSK <SUBMODE:3>FT4 "), std::string::npos) << *ft4;
    // Every length is its value's, read back by the reader.
    const std::vector<AdifFields> back = read_adif(*ft8 + *ft4);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].at("FREQ"), "14.075512");
    EXPECT_EQ(back[1].at("SUBMODE"), "FT4");
    // A contact across midnight keeps each time's own date.
    LogRecord late = contact("W9XYZ");
    // 14:30:00 plus 9 h 30 min less 30 s is 23:59:30. The end, 60 s later, is 00:00:30 on the
    // 20th.
    late.time_on = T0 + 9 * 3600 * MICROS_PER_SECOND + 1800 * MICROS_PER_SECOND - 30 * MICROS_PER_SECOND;
    late.time_off = late.time_on + 60 * MICROS_PER_SECOND;
    const std::vector<AdifFields> midnight = read_adif(*adif_record(late));
    EXPECT_EQ(midnight[0].at("QSO_DATE"), "20261219");
    EXPECT_EQ(midnight[0].at("TIME_ON"), "235930");
    EXPECT_EQ(midnight[0].at("QSO_DATE_OFF"), "20261220");
    // ASCII only; a call and a mode it knows.
    for (LogRecord bad : {contact("W9XYZ\xC3\xA9"), contact(""), contact("W9XYZ", "JT65")}) {
        // One record per reason: a two-byte character outside ASCII, an empty call, and a mode the
        // writer does not take. Each gives an empty optional.
        EXPECT_FALSE(adif_record(bad)) << bad.call << " " << bad.mode;
    }
}

TEST(Adif, TheHeaderNamesTheProgramAndEndsInEoh)
{
    const std::string header = adif_header("skedtone-station", "0.1.0", T0);
    // The timestamp's 15 characters are eight for the date, a space and six for the time.
    EXPECT_EQ(header, "ADIF log of skedtone-station\n<ADIF_VER:5>3.1.4 <PROGRAMID:16>skedtone-station "
                      "<PROGRAMVERSION:5>0.1.0 <CREATED_TIMESTAMP:15>20261219 143000 <EOH>\n");
    // Fields that stand before the EOH mark belong to the header and make no record.
    EXPECT_TRUE(read_adif(header).empty());
}

// A log is written once with its header, appended to ever after, and read
// for worked-before at start, another program's records too.
TEST(Adif, AppendsAndKnowsWhoWasWorked)
{
    const std::string path = scratch("appended.adi");
    std::string error;
    {
        // The inner block destroys the log before the file is read back or opened again.
        std::unique_ptr<AdifLog> log;
        ASSERT_EQ(AdifLog::open(path, "skedtone-station", "0.1.0", T0, log, error), LogResult::Ok) << error;
        EXPECT_EQ(log->records(), 0u);
        EXPECT_FALSE(log->worked_before("W9XYZ", "20m", "FT8"));
        ASSERT_EQ(log->append(contact("W9XYZ"), error), LogResult::Ok) << error;
        // An append counts as worked at once, without reopening the log. Call and band match in
        // either case of letters.
        EXPECT_TRUE(log->worked_before("w9xyz", "20M", "FT8"));
        // Band and mode are part of the key, so the same station on 40m or in FT4 is still new.
        EXPECT_FALSE(log->worked_before("W9XYZ", "40m", "FT8"));
        EXPECT_FALSE(log->worked_before("W9XYZ", "20m", "FT4"));
        // A refused record must leave the file alone; the newline count below and the single
        // record found on reopening both depend on it.
        EXPECT_EQ(log->append(contact("W9XYZ\xC3\xA9"), error), LogResult::BadRecord);
    }
    const std::string first = read_file(path);
    // Two header lines and one record line.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 3);
    {
        std::unique_ptr<AdifLog> log;
        ASSERT_EQ(AdifLog::open(path, "skedtone-station", "0.1.0", T0 + 1, log, error), LogResult::Ok) << error;
        // This count comes from the file, since the first log object is gone.
        EXPECT_EQ(log->records(), 1u);
        EXPECT_TRUE(log->worked_before("W9XYZ", "20m", "FT8"));
        ASSERT_EQ(log->append(contact("Q2DEF", "FT4"), error), LogResult::Ok) << error;
    }
    const std::string second = read_file(path);
    // Appended to, never rewritten: the first file's bytes stand first, the
    // header once.
    EXPECT_EQ(second.substr(0, first.size()), first);
    // Searches only the bytes added after the first session, so the original header cannot match.
    EXPECT_EQ(std::regex_search(second.substr(first.size()), std::regex("EOH")), false);
    EXPECT_EQ(read_adif(second).size(), 2u);
    std::filesystem::remove(path);
}

TEST(Adif, ReadsOtherProgramsLogs)
{
    // Lower-case names, type indicators, text between fields, a header
    // with fields of its own, no <EOH> line break, and a last record cut
    // short by a crash of whoever wrote it.
    const std::string other =
        "Exported by another logger\n<adif_ver:5>3.1.0<programid:7>OtherLg<eoh>\n"
        "<call:5>Q2DEF <gridsquare:4>JO22 <mode:4>MFSK <submode:3>FT4 <band:3>40M <freq:8:N>7.047800 "
        "<qso_date:8:D>20261201 <time_on:6>101500 <eor>\n"
        "<CALL:6>VK2XYZ<MODE:3>FT8<BAND:3>20m<EOR>\n"
        "<CALL:5>W1AW <MODE:3>FT8 <BAND:3>15m <COMMENT:40>cut sh";
    const std::vector<AdifFields> records = read_adif(other);
    // The last record announces 40 characters of comment, has 6 and lacks its end mark, so it is
    // dropped and two remain.
    ASSERT_EQ(records.size(), 2u);
    // The reader turns field names to upper case, so the lower-case call is found under CALL.
    EXPECT_EQ(records[0].at("CALL"), "Q2DEF");
    EXPECT_EQ(records[0].at("FREQ"), "7.047800");
    EXPECT_EQ(records[0].count("PROGRAMID"), 0u);
    // The key takes the submode where the mode is MFSK, and the band in lower case: 40M with MFSK
    // and FT4 becomes 40m and FT4.
    EXPECT_EQ(worked_key(records[0]), (WorkedKey{"Q2DEF", "40m", "FT4"}));
    EXPECT_EQ(worked_key(records[1]), (WorkedKey{"VK2XYZ", "20m", "FT8"}));

    const std::string path = scratch("other.adi");
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the log opens the file.
    std::ofstream(path, std::ios::binary) << other;
    std::string error;
    {
        std::unique_ptr<AdifLog> log;
        ASSERT_EQ(AdifLog::open(path, "skedtone-station", "0.1.0", T0, log, error), LogResult::Ok) << error;
        EXPECT_TRUE(log->worked_before("Q2DEF", "40m", "FT4"));
        EXPECT_TRUE(log->worked_before("VK2XYZ", "20m", "FT8"));
        EXPECT_FALSE(log->worked_before("W1AW", "15m", "FT8")) << "a record cut short is none";
    }
    // The other program's log gets no header of ours, and keeps every byte.
    EXPECT_EQ(read_file(path), other);
    std::filesystem::remove(path);
}

// Read by another author's ADIF parser (adif-parser-ts, from npm): every
// field as written, FT4 as MFSK with its submode, the header's fields.
TEST(Adif, AnotherAuthorsParserReadsTheLog)
{
#ifndef NODE_PATH_FOR_TESTS
    // The macro is tested at compile time, so installing the parser takes effect only after a
    // rebuild.
    GTEST_SKIP() << "adif-parser-ts is not installed: ./test installs it";
#else
    const std::string path = scratch("read-by-npm.adi");
    std::string error;
    {
        std::unique_ptr<AdifLog> log;
        ASSERT_EQ(AdifLog::open(path, "skedtone-station", "0.1.0", T0, log, error), LogResult::Ok) << error;
        ASSERT_EQ(log->append(contact("W9XYZ"), error), LogResult::Ok) << error;
        ASSERT_EQ(log->append(contact("Q2DEF/P", "FT4"), error), LogResult::Ok) << error;
    }
    // Node also looks for modules in NODE_PATH. The value replaces an existing one and stays set
    // for the rest of this test process.
    setenv("NODE_PATH", NODE_MODULES, 1);
    const auto run = skedtone::testing::run_program(NODE_PATH_FOR_TESTS, {ADIF_PARSER_SCRIPT, path});
    // Stops on a failed run and shows its error output, as parsing broken JSON would throw
    // instead.
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json read = nlohmann::json::parse(run.out);
    EXPECT_EQ(read["header"]["adif_ver"], "3.1.4");
    EXPECT_EQ(read["header"]["programid"], "skedtone-station");
    EXPECT_EQ(read["header"]["created_timestamp"], "20261219 143000");
    ASSERT_EQ(read["records"].size(), 2u);
    // Pairs that start with a string make a JSON object, so field order does not matter, but an
    // extra or missing field fails. All values are strings, as ADIF stores text.
    const nlohmann::json expected = {
        {"call", "W9XYZ"},      {"gridsquare", "EN37"},       {"mode", "FT8"},        {"rst_sent", "-12"},
        {"rst_rcvd", "+03"},    {"qso_date", "20261219"},     {"time_on", "143000"},  {"qso_date_off", "20261219"},
        {"time_off", "143115"}, {"band", "20m"},              {"freq", "14.075512"},  {"station_callsign", "K1ABC"},
        {"my_gridsquare", "FN42"}};
    EXPECT_EQ(read["records"][0], expected);
    EXPECT_EQ(read["records"][1]["call"], "Q2DEF/P");
    EXPECT_EQ(read["records"][1]["mode"], "MFSK");
    EXPECT_EQ(read["records"][1]["submode"], "FT4");
    std::filesystem::remove(path);
#endif
}

TEST(Adif, RefusesALogItCannotOpen)
{
    std::unique_ptr<AdifLog> log;
    std::string error;
    EXPECT_EQ(AdifLog::open("/nonexistent/folder/log.adi", "p", "v", T0, log, error), LogResult::CannotOpen);
    // The error text must name the path, so the user can tell which log failed.
    EXPECT_NE(error.find("/nonexistent/folder/log.adi"), std::string::npos) << error;
    // A folder exists but cannot be opened as a log, unlike the missing path above.
    EXPECT_EQ(AdifLog::open(std::filesystem::temp_directory_path().string(), "p", "v", T0, log, error),
              LogResult::CannotOpen);
    // Neither failed open may leave a log object behind.
    EXPECT_EQ(log, nullptr);
}

}  // namespace
}  // namespace skedtone
