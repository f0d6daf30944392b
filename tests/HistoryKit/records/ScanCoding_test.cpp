// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/records/ScanCoding.h"

#include "HistoryKit/records/FastScanReader.h"

#include "support/fakes/ScanFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using korvel::ScanHost;
using korvel::ScanRecord;
namespace ScanCoding = korvel::ScanCoding;
using namespace korvel::test;

// Tests the JSON form of scan records: what the encoder writes, what decoding accepts or refuses,
// and whether the two readers agree. ScanCoding::decodeGeneral serves as the reference, and
// FastScanReader may decline a text but has to match the reference whenever it returns records.
// Most texts are assembled from kRecordHead, which opens a record and stops just before its last
// key, so a test has to add the hosts and the closing brackets. sameRecords() does the comparing
// where the exact bits of a round-trip time matter.
const std::string kRecordHead =
    R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d","date":"2024-05-01T12:34:56Z",)"
    R"("network":"192.168.1.0\/24","probed":254,)";

// The hosts text is pasted in unchecked, so a caller can pass a value that is no array, or one
// that is malformed, to see it refused.
std::optional<std::vector<ScanRecord>> decodeHosts(const std::string& hosts) {
    return ScanCoding::decode("[" + kRecordHead + R"("hosts":)" + hosts + "}]");
}

TEST(ScanCoding, RoundTripsEveryFieldAndLeavesAbsentOnesOut) {
    // The addresses 0 and 0xFFFFFFFF are the ends of the 32-bit range. The hosts are deliberately
    // not in order of address, and the checks by index below rely on the encoder keeping them as
    // listed.
    ScanRecord record = scan({host("192.168.1.1", "aa:bb:cc:dd:ee:ff", "Router \"Büro\"; /x"),
                              ScanHost{0xFFFFFFFF, 0.125, std::nullopt, std::nullopt, true},
                              ScanHost{0, 1e-9, std::nullopt, std::nullopt, false}});
    record.hosts[0].ipv6 = {"2001:2::10", "fe80::1"};
    // A negative count has to survive as well, which shows that the field is treated as signed.
    record.probed = -3;
    auto text = ScanCoding::encode({record, scan({}, day(5), "fd00::/8")});
    ASSERT_TRUE(text);
    auto decoded = ScanCoding::decode(*text);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ(decoded->front(), record);
    EXPECT_EQ(decoded->back().network, "fd00::/8");

    auto json = nlohmann::json::parse(*text);
    EXPECT_EQ(json[0]["id"], record.id.description());
    // The id is written in capitals, so no lower-case hex digit may occur in it.
    EXPECT_EQ(json[0]["id"].get<std::string>().find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(json[0]["date"], "2024-05-01T00:00:00Z");
    EXPECT_FALSE(json[0]["hosts"][1].contains("name"));
    EXPECT_FALSE(json[0]["hosts"][1].contains("mac"));
    EXPECT_EQ(json[0]["hosts"][1]["arpOnly"], true);
    // A field without a value is left out altogether, not written as null or false.
    EXPECT_FALSE(json[0]["hosts"][0].contains("arpOnly"));
    EXPECT_EQ(json[0]["hosts"][0]["ipv6"], nlohmann::json({"2001:2::10", "fe80::1"}));
    EXPECT_FALSE(json[0]["hosts"][1].contains("ipv6"));
    EXPECT_EQ(text->find('\n'), std::string::npos);  // compact
}

TEST(ScanCoding, ReadsStoredRecordsInTheirOrderWithLowerCaseIdsAndEscapedSlashes) {
    auto decoded = decodeHosts(R"([{"ip":3232235786,"rtt":2},{"ip":3232235777,"rtt":1.5}])");
    ASSERT_TRUE(decoded);
    const ScanRecord& record = decoded->front();
    EXPECT_EQ(record.id.description(), "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D");
    EXPECT_EQ(record.network, "192.168.1.0/24");
    ASSERT_EQ(record.hosts.size(), 2u);
    EXPECT_EQ(record.hosts[0].ip, ip("192.168.1.10"));  // decoding keeps the stored order
    EXPECT_EQ(ScanRecord::make(record.id, record.date, record.network, record.probed, record.hosts)
                  .hosts[0]
                  .ip,
              ip("192.168.1.1"));  // constructing sorts
}

TEST(ScanCoding, OptionalFieldsMayBeMissingOrNullAndUnknownKeysAreIgnored) {
    // Null counts the same as a missing key. The value of "extra" is nested, so a reader has to
    // skip a whole structure and not just one token.
    auto decoded = decodeHosts(
        R"([{"ip":1,"rtt":0,"name":null,"mac":null,"arpOnly":null,"vendor":"x","extra":[1,{}]},)"
        R"({"ip":2,"rtt":0}])");
    ASSERT_TRUE(decoded);
    for (const ScanHost& h : decoded->front().hosts) {
        EXPECT_FALSE(h.name);
        EXPECT_FALSE(h.mac);
        EXPECT_FALSE(h.arpOnly);
    }
}

TEST(ScanCoding, RejectsWrongTypesAndOutOfRangeValues) {
    const char* hostLists[] = {
        R"([{"ip":4294967296,"rtt":1}])",  // would wrap to 0
        R"([{"ip":-1,"rtt":1}])",          // would wrap to 4294967295
        R"([{"ip":1.5,"rtt":1}])",         // would truncate to 1
        R"([{"ip":"1","rtt":1}])",
        R"([{"ip":null,"rtt":1}])",
        R"([{"rtt":1}])",
        R"([{"ip":1}])",
        R"([{"ip":1,"rtt":null}])",  // another writer's NaN
        R"([{"ip":1,"rtt":"1"}])",
        R"([{"ip":1,"rtt":1e400}])",
        R"([{"ip":1,"rtt":1,"name":5}])",
        R"([{"ip":1,"rtt":1,"mac":false}])",
        R"([{"ip":1,"rtt":1,"arpOnly":1}])",
        R"([{"ip":1,"rtt":1,"arpOnly":"true"}])",
        R"([{"ip":1,"rtt":1,"ipv6":"2001:2::1"}])",
        R"([{"ip":1,"rtt":1,"ipv6":["2001:2::1",7]}])",
        R"([[1,2]])",
        R"({"ip":1,"rtt":1})",
    };
    for (const char* hosts : hostLists) EXPECT_FALSE(decodeHosts(hosts)) << hosts;

    // The first five records each lack one required key. Then follow an id without hyphens, an id
    // with the digit G, a date with a fraction, a date as a number and a network that is no
    // string. For probed, 9223372036854775808 is one more than a signed 64-bit integer holds, and
    // 1.0 is refused because it is written as a floating-point number. The rest have the wrong
    // structure or are cut short.
    const std::string records[] = {
        R"([{"date":"2024-05-01T12:34:56Z","network":"n","probed":1,"hosts":[]}])",
        R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D","network":"n","probed":1,"hosts":[]}])",
        R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D","date":"2024-05-01T12:34:56Z","probed":1,"hosts":[]}])",
        R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D","date":"2024-05-01T12:34:56Z","network":"n","hosts":[]}])",
        R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D","date":"2024-05-01T12:34:56Z","network":"n","probed":1}])",
        R"([{"id":"0A1B2C3D4E5F4A6B8C7D8E9F0A1B2C3D","date":"2024-05-01T12:34:56Z","network":"n","probed":1,"hosts":[]}])",
        R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3G","date":"2024-05-01T12:34:56Z","network":"n","probed":1,"hosts":[]}])",
        R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D","date":"2024-05-01T12:34:56.123Z","network":"n","probed":1,"hosts":[]}])",
        R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D","date":1714566896,"network":"n","probed":1,"hosts":[]}])",
        R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D","date":"2024-05-01T12:34:56Z","network":7,"probed":1,"hosts":[]}])",
        R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D","date":"2024-05-01T12:34:56Z","network":"n","probed":9223372036854775808,"hosts":[]}])",
        R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D","date":"2024-05-01T12:34:56Z","network":"n","probed":1.0,"hosts":[]}])",
        R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D","date":"2024-05-01T12:34:56Z","network":"n","probed":1,"hosts":{}}])",
        R"([1])",
        R"({})",
        R"([)",
        "",
    };
    for (const auto& text : records) EXPECT_FALSE(ScanCoding::decode(text)) << text;
    // An empty array is a valid file with no records, unlike the empty text above, which is an
    // error.
    EXPECT_TRUE(ScanCoding::decode("[]"));
}

// The IPv6 addresses came later: a file from before them still loads, and a file with them
// keeps every field a reader that predates them knows, so that reader (which ignores unknown
// keys) loads the same hosts.
TEST(ScanCoding, FilesFromBeforeAndAfterTheIPv6AddressesLoad) {
    const std::string before =
        "[" + kRecordHead +
        R"("hosts":[{"ip":3232235777,"rtt":1.5,"name":"nas","mac":"aa:bb:cc:dd:ee:ff"},)"
        R"({"ip":3232235778,"rtt":0.0,"arpOnly":true}]}])";
    // Both readers get the same text, and the fast one is not allowed to decline it here.
    for (const auto& decoded : {ScanCoding::decode(before), korvel::FastScanReader::read(before)}) {
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->front().hosts.size(), 2u);
        EXPECT_TRUE(decoded->front().hosts[0].ipv6.empty());
        EXPECT_EQ(decoded->front().hosts[0].mac, "aa:bb:cc:dd:ee:ff");
    }

    // The record has to be a copy: the decoded vector is a temporary that is gone after this
    // statement, so a reference into it would dangle. Dereferencing is fine because the loop above
    // has asserted that this text decodes.
    ScanRecord record = ScanCoding::decode(before)->front();
    record.hosts[0].ipv6 = {"2001:2::5", "2001:2::6"};
    auto after = ScanCoding::encode({record});
    ASSERT_TRUE(after);
    auto fast = korvel::FastScanReader::read(*after);
    ASSERT_TRUE(fast) << *after;
    EXPECT_EQ(fast->front(), record);
    EXPECT_EQ(ScanCoding::decodeGeneral(*after)->front(), record);

    auto stripped = nlohmann::json::parse(*after);
    // Removing the key leaves what a reader that ignores it would see. The second host never had
    // one, and erasing a missing key does nothing.
    for (auto& host : stripped[0]["hosts"]) host.erase("ipv6");
    ScanRecord older = record;
    older.hosts[0].ipv6.clear();
    EXPECT_EQ(ScanCoding::decode(stripped.dump())->front(), older);
}

TEST(ScanCoding, ARecordWithoutJSONFormIsNotEncoded) {
    ScanRecord record = scan({host("192.168.1.1")});
    // JSON has no notation for NaN or infinity, so encoding fails as a whole and does not write
    // null, which the decoder would refuse.
    for (double rtt : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        record.hosts[0].rtt = rtt;
        EXPECT_FALSE(ScanCoding::encode({record}));
    }
    // Each fault is put right before the next is set, so every refusal has just one possible
    // cause.
    record.hosts[0].rtt = 1;
    record.hosts[0].name = "\xff\xfe";  // not UTF-8
    EXPECT_FALSE(ScanCoding::encode({record}));
    record.hosts[0].name.reset();
    // This is the first second of the year 10000, which the four-digit date form cannot express.
    record.date = korvel::InternetDate::Date(std::chrono::seconds(253402300800));
    EXPECT_FALSE(ScanCoding::encode({record}));
}

// Equal records, round-trip times equal to the bit (0.0 and -0.0 differ).
bool sameRecords(const std::optional<std::vector<ScanRecord>>& a,
                 const std::optional<std::vector<ScanRecord>>& b) {
    // Two refusals count as equal, so a caller that needs records has to check for them
    // separately.
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    // Once the vectors compare equal, their sizes match, so the loops below can use the indices of
    // a for b as well.
    if (*a != *b) return false;
    for (std::size_t r = 0; r < a->size(); ++r) {
        for (std::size_t h = 0; h < (*a)[r].hosts.size(); ++h) {
            double x = (*a)[r].hosts[h].rtt, y = (*b)[r].hosts[h].rtt;
            // The == above takes 0.0 and -0.0 for the same number; comparing the bytes tells them
            // apart.
            if (std::memcmp(&x, &y, sizeof x) != 0) return false;
        }
    }
    return true;
}

TEST(ScanCoding, FilesAsTheEncoderWritesThemTakeTheFastReader) {
    ScanRecord record = scan({host("192.168.1.1", "aa:bb:cc:dd:ee:ff", "Router \"Büro\"; /x"),
                              ScanHost{0xFFFFFFFF, 0.125, std::nullopt, std::nullopt, true},
                              ScanHost{0, 1e-9, std::nullopt, std::nullopt, false},
                              ScanHost{7, -0.0, "\x01\t", std::nullopt, std::nullopt}});
    // The smallest 64-bit integer is an edge case for number parsing, because its magnitude does
    // not fit the signed type.
    record.probed = std::numeric_limits<std::int64_t>::min();
    auto text = ScanCoding::encode({record, scan({}, day(5), "fd00::/8")});
    ASSERT_TRUE(text);
    auto fast = korvel::FastScanReader::read(*text);
    ASSERT_TRUE(fast) << *text;
    // The general reader gives the reference result, and its times have to match to the bit,
    // including the -0.0 of the last host.
    EXPECT_TRUE(sameRecords(fast, ScanCoding::decodeGeneral(*text)));
    EXPECT_EQ(fast->front(), record);

    // Another writer's form: keys in another order, escaped slashes, blanks between tokens.
    std::string other = "[ " + kRecordHead + R"("hosts" : [ {"rtt":2, "ip":1} ] } ]  )";
    EXPECT_TRUE(sameRecords(korvel::FastScanReader::read(other), ScanCoding::decodeGeneral(other)));
    // Needed besides the comparison above, which would also pass if both readers refused the text.
    EXPECT_TRUE(korvel::FastScanReader::read(other));
}

// Whichever reader takes a file, decoding accepts and rejects what the general reader does, with
// the same records: repeated keys (the last counts), numbers at the edges of their types,
// escapes, bytes before and after the array.
TEST(ScanCoding, DecodesExactlyWhatTheGeneralReaderDecodes) {
    // head stops inside the open host list, and tail closes the list, the record and the outer
    // array, so most rows supply only host objects.
    const std::string head = "[" + kRecordHead + R"("hosts":[)";
    const std::string tail = "]}]";
    // Three thousand nested arrays, used below as the value of an unknown key, show that skipping
    // such a value copes with deep nesting.
    const std::string deep = std::string(3000, '[') + std::string(3000, ']');
    struct Case {
        std::string text;
        bool accepted;
    };
    // Of repeated keys the last decides: probed is 254 and then 1.5 in the rejected row, and the
    // other way round in the accepted one. Among the numbers, 18446744073709551615 is the largest
    // unsigned 64-bit integer, and the values beyond the integer ranges are read as doubles.
    // 1e-400 is too small for a double and still accepted, while 1e400 is too large and refused
    // even under an unknown key.
    const Case cases[] = {
        {head + R"({"ip":"x","rtt":1,"ip":2})" + tail, true},  // the last "ip" counts
        {head + R"({"ip":2,"rtt":1,"ip":"x"})" + tail, false},
        {head + R"({"ip":1,"rtt":1,"name":"a","name":null})" + tail, true},
        {"[" + kRecordHead + R"("probed":1.5,"hosts":[]}])", false},
        {R"([{"probed":1.5,)" + kRecordHead.substr(1) + R"("hosts":[]}])", true},
        {head + R"({"ip":-0,"rtt":-0},{"ip":0,"rtt":-0.0},{"ip":1,"rtt":-0e0})" + tail, true},
        {head + R"({"ip":1,"rtt":18446744073709551615})" + tail, true},
        {head + R"({"ip":1,"rtt":18446744073709551616})" + tail, true},  // a double
        {head + R"({"ip":1,"rtt":-9223372036854775809})" + tail, true},
        {head + R"({"ip":1,"rtt":1e-400})" + tail, true},
        {head + R"({"ip":1,"rtt":0.18446744073709551616201})" + tail, true},  // over 19 digits
        {head + R"({"ip":1,"rtt":1234567890123456789012e-20})" + tail, true},
        {head + R"({"ip":1,"rtt":1,"x":1e400})" + tail, false},
        {head + R"({"ip":1,"rtt":01})" + tail, false},
        {head + R"({"ip":1,"rtt":1.})" + tail, false},
        {head + R"({"ip":1,"rtt":1x})" + tail, false},
        {head + R"({"ip":1,"rtt":1,"arpOnly":truex})" + tail, false},
        {head + R"({"ip":1,"rtt":1,"name":nul})" + tail, false},
        {head + R"({"\u0069p":1,"rtt":1})" + tail, true},  // an escaped key is the same key
        {head + R"({"ip":1,"rtt":1,"ipv6":null},{"ip":2,"rtt":1,"ipv6":[]})" + tail, true},
        {head + R"({"ip":1,"rtt":1,"ipv6":["a"],"ipv6":["b","c"]})" + tail, true},
        {head + R"({"ip":1,"rtt":1,"ipv6":["a",null]})" + tail, false},
        {head + R"({"ip":1,"rtt":1,"ipv6":{"a":"b"}})" + tail, false},
        {head + R"({"ip":1,"rtt":1,"name":"\u00fc\ud83d\ude00\/\u0000"})" + tail, true},
        {head + R"({"ip":1,"rtt":1,"name":"\udc00"})" + tail, false},  // lone surrogates
        {head + R"({"ip":1,"rtt":1,"name":"\ud800"})" + tail, false},
        {head + R"({"ip":1,"rtt":1,"name":"\ud800\u0041"})" + tail, false},
        {head + R"({"ip":1,"rtt":1,"name":"\x"})" + tail, false},
        {head + "{\"ip\":1,\"rtt\":1,\"name\":\"a\tb\"}" + tail, false},  // a raw control character
        {head + "{\"ip\":1,\"rtt\":1,\"name\":\"\xff\"}" + tail, false},  // not UTF-8
        {head + "{\"ip\":1,\"rtt\":1,\"name\":\"\xed\xa0\x80\"}" + tail, false},
        {head + R"({"ip":1,"rtt":1,"x":)" + deep + "}" + tail, true},  // unknown keys, any depth
        {head + R"({"ip":1,"rtt":1,"x":[1,]})" + tail, false},
        {head + R"({"ip":1,"rtt":1,"x":{"a" 1}})" + tail, false},
        {head + R"({"ip":1,"rtt":1,})" + tail, false},
        {head + R"({"ip":1 "rtt":1})" + tail, false},
        {"\xef\xbb\xbf[]", true},  // a byte-order mark
        {"\xef\xbb[]", false},
        {std::string("[]\0trailing", 11), true},  // the JSON library stops at a NUL byte
        {std::string("[\0]", 3), false},
        {" \t\r\n[] \n", true},
        {"[] []", false},
        {"[]]", false},
        {"[],", false},
        {"[", false},
        {"\f[]", false},
    };
    for (const Case& c : cases) {
        auto general = ScanCoding::decodeGeneral(c.text);
        // The expected verdict is checked on the general reader alone. The other checks compare
        // with its result, so they carry the verdict over to them.
        EXPECT_EQ(general.has_value(), c.accepted) << c.text;
        EXPECT_TRUE(sameRecords(ScanCoding::decode(c.text), general)) << c.text;
        auto fast = korvel::FastScanReader::read(c.text);
        // Declining is no failure, since decode still has to give the right answer. If the fast
        // reader returns records for a text the general one refuses, the comparison fails.
        if (fast) {
            EXPECT_TRUE(sameRecords(fast, general)) << c.text;
        }
    }
}

}  // namespace
