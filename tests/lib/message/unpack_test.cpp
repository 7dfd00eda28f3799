/*
 * Turns 77-bit payloads back into text and compares it with what receivers print, first from fixed
 * bytes and single field values, then from thousands of generated messages sent through the
 * encoder and back. The generator draws texts whose printed form is known beforehand, and a helper
 * unpacks them without any memory of calls, so a hashed call comes out as <...>. The last tests
 * add that memory: payloads are heard at given times, and later payloads are unpacked against the
 * calls remembered. There the order and the times of hearing decide the result.
 */
#include "message/unpack.hpp"

#include "message/dispatch.hpp"
#include "support/hex.hpp"

#include "message/call_field.hpp"
#include "message/heard_calls.hpp"
#include "message/layout.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace skedtone {
namespace {

using testing::from_hex;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value: a refusal is
// recorded as a failure and the caller goes on to compare the text.
std::string unpacked(const Payload77& payload)
{
    MessageText text;
    EXPECT_EQ(unpack_message(payload, text), UnpackResult::Unpacked);
    return text.data();
}

TEST(Unpack, ReadsEachMessageTypeAsReceiversPrintIt)
{
    // The 77 bits fill ten bytes with three padding bits at the end, and the three bits before the
    // padding are the type: a last byte of 88 gives type 1, 10 type 2, 60 type 4. The two rows
    // starting with E6 hold the same hash and call; a flag bit puts the hashed call first or
    // second. Free text loses its trailing blanks but keeps leading ones, as in " A". Thirteen
    // question marks are the highest free text, 42^13 - 1, as '?' ends the 42-character alphabet.
    const std::pair<const char*, const char*> cases[] = {
        {"00 00 00 20 56 F1 B4 8A 19 88", "CQ Q1ABC FN42"},
        {"0A DE 36 90 58 47 42 3F AA 48", "Q1ABC Q9XYZ R-10"},
        {"0A DE 36 98 58 47 42 1F AE 10", "Q1ABC/P Q9XYZ +05"},
        {"0B 08 E8 40 56 F1 B4 DF A4 C8", "Q9XYZ Q1ABC/R RR73"},
        {"00 00 46 F0 56 F1 B4 8A 19 88", "CQ DX Q1ABC FN42"},
        {"04 5B AB B8 58 47 42 1F A4 50", "<...>/P Q9XYZ"},
        {"00 00 01 B3 74 47 32 BD 84 60", "CQ QJ4/Q1ABC"},
        {"E6 00 01 B3 74 47 32 BD 85 20", "<...> QJ4/Q1ABC RR73"},
        {"E6 00 01 B3 74 47 32 BD 87 A0", "QJ4/Q1ABC <...> 73"},
        {"5D 20 00 00 4C 84 97 1D 48 A0", "<...> Q9XYZ/R RRR"},
        {"63 ED CE CF DF 58 1C 69 00 00", "TNX ALL 73 GL"},
        {"00 DB 05 4B 1E B3 F8 F0 00 00", " A"},
        {"89 32 F3 C8 B0 02 D9 3F FE 00", "?????????????"},
        {"00 00 00 00 00 00 00 00 00 00", ""},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(unpacked(from_hex<10>(bytes)), text) << bytes;
    }
}

TEST(Unpack, ShowsWhatTheGridWordCanHold)
{
    // Words below 18 * 18 * 100 = 32400 are grids: 666 is 6 * 100 + 66, so AG66. A report is the
    // word less 32435, so 32425 is -10. Bit 0x8000 is the R flag, and it changes the reading of
    // the low words: 32402 is RRR without it but R-33 with it.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "AA00"},        {32399, "RR99"},   {32401, ""},      {32402, "RRR"},  {32403, "RR73"},
        {32404, "73"},      {32405, "-30"},    {32435, "+00"},   {32484, "+49"},  {0x8000 | 32425, "R-10"},
        {0x8000 | 666, "R AG66"},  // what "999" becomes
        {0x8000 | 32402, "R-33"},
    };
    for (const auto& [word, text] : cases) {
        EXPECT_STREQ(unpack_grid_word(word).data(), text) << word;
    }
}

TEST(Unpack, ReadsCallFieldsOfEveryKind)
{
    // Values from 3 are CQ with a number, so 10 is 007. From 1003 they are CQ with up to four
    // letters in base 27, blank being 0: 1135 - 1003 = 132 = 4 * 27 + 24, so DX. 600000 lies
    // between the last of these and the first hash. The suffix flag means /R in type 1 and /P in
    // type 2. Of the last two, one is stored as 3D0QQ and the other as QQ1QQ; unpacking restores
    // the longer prefixes.
    const std::tuple<std::uint32_t, bool, int, const char*> cases[] = {
        {0, false, 1, "DE"},          {1, false, 1, "QRZ"},        {2, false, 1, "CQ"},
        {10, false, 1, "CQ 007"},     {1135, false, 1, "CQ DX"},   {532443, false, 1, "CQ ZZZZ"},
        {1003, false, 1, "CQ"},       {600000, false, 1, "<?>"},   {4569772, false, 1, "<...>"},
        {11395945, true, 1, "Q1ABC/R"}, {11395945, true, 2, "Q1ABC/P"},
        {6257896 + 30915162, false, 1, "3DA0QQ"}, {6257896 + 196468875, false, 1, "3XQ1QQ"},
    };
    for (const auto& [field, suffix, type, text] : cases) {
        EXPECT_STREQ(unpack_call_field(field, suffix, type).data(), text) << field;
    }
}

TEST(Unpack, RefusesTypesNoPackerProduces)
{
    // In order: types 3 and 5, then type 0 with subtypes 1 and 4, whose three bits stand just
    // before the type bits.
    for (const char* bytes : {"00 00 00 00 00 00 00 00 00 18", "00 00 00 00 00 00 00 00 00 28",
                              "00 00 00 00 00 00 00 00 00 40", "00 00 00 00 00 00 00 00 01 00"}) {
        MessageText text;
        // Filled beforehand, so that the empty text below shows that a refusal clears the buffer.
        text.fill('x');
        EXPECT_EQ(unpack_message(from_hex<10>(bytes), text), UnpackResult::UnknownType) << bytes;
        EXPECT_STREQ(text.data(), "");
    }
}

// Messages that the packers take as typed, each with what receivers print:
// the same text, hashed calls shown as <...>.
class MessageGenerator {
public:
    // A seed repeats a run only with the same standard library and compiler: the distribution's
    // algorithm and the order in which operands of + are evaluated are not fixed by the language.
    explicit MessageGenerator(unsigned seed) : random_(seed) {}

    std::string standard_call()
    {
        switch (pick(8)) {
        case 0: return "3DA0" + letters(1, 3);
        case 1: return "3X" + letters(1, 1) + digits(1) + letters(0, 2);
        case 2:  // one character, then the call area digit: " K1ABC"
            return any_of("ABCDEFGHIJKLMNOPRSTUVWXYZ0123456789") + digits(1) + letters(1, 3);
        default:  // two characters, then the call area digit: "AB1CDE"
            // Q is left out as a first character because a field spelling QQ1QQ is printed as
            // 3XQ1QQ, so the text would not come back as typed.
            return any_of("ABCDEFGHIJKLMNOPRSTUVWXYZ0123456789") + any_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") +
                   digits(1) + letters(0, 3);
        }
    }

    // A call that needs a full 11-character field: a prefix or suffix after a slash.
    std::string compound_call()
    {
        const std::string base = std::string("K") + digits(1) + letters(1, 3);
        // The suffix has at least two letters, since a lone P or R would be the flag of a standard
        // message. The longest result is 9 characters, as in AB1/K2CDE, within the 11 of the
        // field.
        std::string call = pick(2) == 0 ? letters(1, 2) + digits(1) + "/" + base : base + "/" + letters(2, 3);
        return call.substr(0, 11);
    }

    std::string report()
    {
        char text[16];
        // Gives -30 to +99, always with a sign and two digits. The cast comes before the
        // subtraction, which would wrap in an unsigned type. One below -30 would fall on word
        // 32404, which reads as 73.
        std::snprintf(text, sizeof text, "%+03d", static_cast<int>(pick(130)) - 30);
        return text;
    }

    std::string grid()
    {
        // Grid letters end at R. The draw may give RR73, which is packed as the acknowledgement
        // but prints the same.
        return any_of("ABCDEFGHIJKLMNOPQR") + any_of("ABCDEFGHIJKLMNOPQR") + digits(2);
    }

    std::string third()
    {
        switch (pick(7)) {
        case 0: return "";
        case 1: return "RRR";
        case 2: return "RR73";
        case 3: return "73";
        case 4: return report();
        case 5: return std::string("R") + report();
        default: return grid();
        }
    }

    std::string acknowledgement()
    {
        // The four endings a type 4 message has room for; it carries no grid or report.
        const char* acks[] = {"", "RRR", "RR73", "73"};
        return acks[pick(4)];
    }

    // Blanks at both ends are trimmed, the trailing ones because unpacking drops them. A draw of
    // blanks alone gives an empty text, which the caller has to filter out.
    std::string free_text()
    {
        const std::string alphabet = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+-./?";
        std::string text;
        const std::size_t length = 1 + pick(13);
        for (std::size_t i = 0; i < length; ++i) text += alphabet[pick(alphabet.size())];
        while (!text.empty() && text.back() == ' ') text.pop_back();
        while (!text.empty() && text.front() == ' ') text.erase(0, 1);
        return text;
    }

    // n must be at least 1, as n - 1 would wrap at 0. Each draw advances the shared engine, so one
    // more draw anywhere changes all later messages.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

private:
    // Returns a string rather than a char, so that + between two results joins them instead of
    // adding character codes.
    std::string any_of(const std::string& set) { return std::string(1, set[pick(set.size())]); }
    std::string digits(int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i) text += any_of("0123456789");
        return text;
    }
    // Both bounds count, so letters(0, 2) may be empty; high must not be below low.
    std::string letters(int low, int high)
    {
        std::string text;
        const int count = low + static_cast<int>(pick(static_cast<std::size_t>(high - low + 1)));
        for (int i = 0; i < count; ++i) text += any_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        return text;
    }

    std::mt19937 random_;
};

// Skips empty parts, so an optional word that is left out leaves no double blank: "CQ", "",
// "K1ABC", "" gives "CQ K1ABC".
std::string words(std::initializer_list<std::string> parts)
{
    std::string text;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!text.empty()) text += ' ';
        text += part;
    }
    return text;
}

std::string bracketed(const std::string& call)
{
    std::string text(1, '<');
    text.append(call).append(1, '>');
    return text;
}

TEST(Unpack, RoundTripsGeneratedMessages)
{
    MessageGenerator g(20261216);
    int free_texts = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string typed;
        std::string expected;
        switch (g.pick(9)) {
        case 0: {  // two standard calls, /R suffixes allowed: type 1
            const std::string first = g.standard_call() + (g.pick(4) == 0 ? "/R" : "");
            const std::string second = g.standard_call() + (g.pick(4) == 0 ? "/R" : "");
            typed = expected = words({first, second, g.third()});
            break;
        }
        case 1: {  // /P suffixes: type 2
            const std::string first = g.standard_call() + (g.pick(2) == 0 ? "/P" : "");
            // Always with /P: if neither call had it, the message would be packed as type 1.
            const std::string second = g.standard_call() + "/P";
            typed = expected = words({first, second, g.third()});
            break;
        }
        case 2: {  // CQ with or without a modifier
            const char* letters[] = {"DX", "TEST", "POTA", "NA", "Z"};
            // Numbers start at 100 because to_string writes no leading zeros, while unpacking
            // prints three digits: 7 would come back as 007.
            const std::string modifier = g.pick(3) == 0 ? "" : g.pick(2) == 0 ? letters[g.pick(5)] : std::to_string(100 + g.pick(900));
            const std::string grid = g.pick(3) == 0 ? "" : g.grid();
            const std::string call = g.standard_call();
            // Only the first two characters are looked at, so a call such as 02A is skipped too.
            // The continue leaves the switch and goes on to the next round.
            if (call.size() == 3 && std::isdigit(call[0]) && std::isdigit(call[1])) {
                continue;  // "CQ 028" would be a CQ with the number 28
            }
            typed = expected = words({"CQ", modifier, call, grid});
            break;
        }
        case 3: {  // tokens
            const std::string token = g.pick(2) == 0 ? "DE" : "QRZ";
            typed = expected = words({token, g.standard_call(), g.pick(2) == 0 ? "" : g.grid()});
            break;
        }
        case 4: {  // a compound call after a call or token: hashed in type 1
            const std::string first = g.pick(2) == 0 ? std::string("QRZ") : g.standard_call();
            const std::string third = g.third();
            // Typed without brackets: the packer itself replaces the compound call with its hash,
            // which is why the expected text differs.
            typed = words({first, g.compound_call(), third});
            expected = words({first, "<...>", third});
            break;
        }
        case 5: {  // CQ with a compound call: type 4
            const std::string call = g.compound_call();
            typed = expected = "CQ " + call;
            break;
        }
        case 6: {  // bracketed hashed call first: type 4
            const std::string call = g.compound_call();
            const std::string ack = g.acknowledgement();
            // The compound call travels in full and the standard one as a 12-bit hash, so only the
            // bracketed call is lost in print.
            typed = words({bracketed(g.standard_call()), call, ack});
            expected = words({"<...>", call, ack});
            break;
        }
        case 7: {  // bracketed hashed call second: type 4
            const std::string call = g.compound_call();
            const std::string ack = g.acknowledgement();
            typed = words({call, bracketed(g.standard_call()), ack});
            expected = words({call, "<...>", ack});
            break;
        }
        default: {  // free text that no structured packer takes
            typed = expected = g.free_text();
            Payload77 probe;
            DispatchRecord record;
            // A random text may happen to read as a structured message, so the dispatcher is asked
            // first which packer takes it. The record is looked at only once packing has
            // succeeded.
            if (dispatch_message_text(probe, typed.c_str(), record) != PackResult::Packed || record.packer != MessagePacker::FreeText) {
                continue;
            }
            ++free_texts;
            break;
        }
        }
        Payload77 payload;
        ASSERT_EQ(encode_message_text(payload, typed.c_str()), PackResult::Packed) << '"' << typed << '"';
        ASSERT_EQ(unpacked(payload), expected) << "typed \"" << typed << '"';
    }
    // About 20000 / 9 = 2222 rounds draw free text. The floor makes sure that the skipped ones do
    // not quietly leave this case untested.
    EXPECT_GT(free_texts, 1000);
}

}  // namespace
// The calls a receiver heard in full fill in later hashes: a 22-bit hash
// in a standard message (as other stations' software sends), and a 12-bit
// one beside a nonstandard call; a call not heard for a day is forgotten.
TEST(HeardCalls, FillInHashesOfCallsHeardInFull)
{
    constexpr std::int64_t HOUR = 3'600'000'000;
    HeardCalls calls;
    Payload77 payload;
    ASSERT_EQ(encode_message_text(payload, "CQ QJ4/Q1ABC"), PackResult::Packed);
    calls.hear(payload, 0);
    ASSERT_EQ(encode_message_text(payload, "Q9XYZ Q7STU FN42"), PackResult::Packed);
    calls.hear(payload, 20 * HOUR);
    // QJ4/Q1ABC, Q9XYZ and Q7STU; the CQ and the grid are not calls.
    EXPECT_EQ(calls.size(), 3u);

    // "<QJ4/Q1ABC> Q9XYZ R-10" as type 1: the first call field a 22-bit hash.
    Payload77 hashed = payload;
    put_field(hashed, FIRST_CALL_FIELD, static_cast<std::uint64_t>(FIRST_HASHED_CALL) + *call_hash("QJ4/Q1ABC", 22));
    // Q9XYZ is copied as a ready field from the message before. The type bits also come from that
    // message, through the copy, so this must precede the next encoding into payload.
    put_field(hashed, SECOND_CALL_FIELD, get_field(payload, FIRST_CALL_FIELD));
    put_field(hashed, R_FLAG_FIELD, 1);
    // 32400 + 35 - 10 = 32425, the word for -10.
    put_field(hashed, GRID_FIELD, GRID_LIMIT + 35 - 10);
    MessageText text;
    bool filled = false;
    ASSERT_EQ(unpack_message_with(hashed, calls, text, filled), UnpackResult::Unpacked);
    EXPECT_STREQ(text.data(), "<QJ4/Q1ABC> Q9XYZ R-10");
    EXPECT_TRUE(filled);
    ASSERT_EQ(encode_message_text(payload, "<Q7STU> QJ4/Q1ABC RR73"), PackResult::Packed);
    ASSERT_EQ(unpack_message_with(payload, calls, text, filled), UnpackResult::Unpacked);
    EXPECT_STREQ(text.data(), "<Q7STU> QJ4/Q1ABC RR73");
    EXPECT_TRUE(filled);
    // Q2DEF has not been heard yet, so its hash stays unfilled and the flag, true until now, must
    // be reset.
    ASSERT_EQ(encode_message_text(payload, "<Q2DEF> QJ4/Q1ABC RR73"), PackResult::Packed);
    ASSERT_EQ(unpack_message_with(payload, calls, text, filled), UnpackResult::Unpacked);
    EXPECT_STREQ(text.data(), "<...> QJ4/Q1ABC RR73");
    EXPECT_FALSE(filled);

    // A day and a minute after QJ4/Q1ABC was heard, it is gone; the others stay.
    ASSERT_EQ(encode_message_text(payload, "CQ Q2DEF JN58"), PackResult::Packed);
    calls.hear(payload, 24 * HOUR + 60'000'000);
    // Three again, but not the same three: Q2DEF came in and QJ4/Q1ABC went, while the two heard
    // at 20 hours are only about four hours old. Unpacking messages that carried QJ4/Q1ABC did not
    // renew it; only hear does.
    EXPECT_EQ(calls.size(), 3u);
    ASSERT_EQ(unpack_message_with(hashed, calls, text, filled), UnpackResult::Unpacked);
    EXPECT_STREQ(text.data(), "<...> Q9XYZ R-10");
    EXPECT_FALSE(filled);
}

// Two calls that share a 12-bit hash (their 22-bit hashes differ): a
// message that carries the short hash shows the one heard last, whichever
// of the two that is.
TEST(HeardCalls, AShortHashShowsTheCallHeardLast)
{
    constexpr std::int64_t HOUR = 3'600'000'000;
    std::map<std::uint32_t, std::string> by_short;
    std::string first, second;
    // A 12-bit hash has 4096 values, so two of the first 4097 calls must share one and the loop
    // ends long before its limit. The digit changes fastest, then the letters from left to right:
    // n = 11 gives Q1BAA.
    for (int n = 0; n < 26 * 26 * 26 * 10 && first.empty(); ++n) {
        const std::string call = std::string("Q") + static_cast<char>('0' + n % 10) +
                                 static_cast<char>('A' + n / 10 % 26) + static_cast<char>('A' + n / 260 % 26) +
                                 static_cast<char>('A' + n / 6760 % 26);
        const std::uint32_t hash = *call_hash(call.c_str(), 12);
        // emplace leaves an existing entry alone, so on a clash the iterator still points to the
        // earlier call.
        const auto [at, fresh] = by_short.emplace(hash, call);
        if (!fresh) {
            first = at->second;
            second = call;
        }
    }
    ASSERT_FALSE(first.empty());
    ASSERT_NE(*call_hash(first.c_str(), 22), *call_hash(second.c_str(), 22));
    // Both orders are tried, so that a table which keeps the first call, or prefers one by its
    // hash, fails in one of them.
    for (const auto& [older, newer] : {std::pair{first, second}, std::pair{second, first}}) {
        SCOPED_TRACE(older + " an hour before " + newer);
        HeardCalls calls;
        Payload77 payload;
        ASSERT_EQ(encode_message_text(payload, ("CQ " + older + " FN42").c_str()), PackResult::Packed);
        calls.hear(payload, 10 * HOUR);
        ASSERT_EQ(encode_message_text(payload, ("CQ " + newer + " FN42").c_str()), PackResult::Packed);
        calls.hear(payload, 11 * HOUR);
        // Both calls give this same hash value, so the answer depends on the hearing times alone.
        // The message below asks the same through a whole payload.
        EXPECT_EQ(calls.call_of(*call_hash(newer.c_str(), 12), 12), newer);
        ASSERT_EQ(encode_message_text(payload, ("<" + newer + "> QJ4/Q1ABC RR73").c_str()), PackResult::Packed);
        MessageText text;
        bool filled = false;
        ASSERT_EQ(unpack_message_with(payload, calls, text, filled), UnpackResult::Unpacked);
        EXPECT_EQ(std::string(text.data()), "<" + newer + "> QJ4/Q1ABC RR73");
        EXPECT_TRUE(filled);
    }
}

}  // namespace skedtone
