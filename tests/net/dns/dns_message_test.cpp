// DNS SRV messages: the query's octets and the answer parser, from
// recorded and hand-made datagrams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/dns/dns_message.h"
#include "tests/net/dns/dns_test_util.h"
#include "tests/test_util.h"

namespace kavro::net {
namespace {

using test::Hex;

// Written into every hand-made header and passed to ParseSrvAnswer; a datagram with any other id
// does not match.
constexpr uint16_t kId = 0x1234;
const std::string kName = "_kavro-client._tcp.example.test";
// Offsets in a message whose question is kName: the question's name starts
// after the 12-octet header, "example.test" 14 + 5 octets later.
constexpr uint16_t kQuestionAt = 12;
// Ptr(kExampleTestAt) lets a name end in example.test without writing it again; it points
// correctly only when the question's labels have kName's lengths.
constexpr uint16_t kExampleTestAt = 31;

// Writes DNS messages field by field for the hand-made cases.
class TMsg {
public:
    // Every writer appends to b_ and returns *this, so a message is built as one chain of calls.
    TMsg& U8(uint8_t V) {
        b_.push_back(static_cast<char>(V));
        return *this;
    }
    // Multi-octet values are written high octet first, in network order.
    TMsg& U16(uint16_t V) { return U8(static_cast<uint8_t>(V >> 8)).U8(static_cast<uint8_t>(V)); }
    TMsg& U32(uint32_t V) { return U16(static_cast<uint16_t>(V >> 16)).U16(static_cast<uint16_t>(V)); }
    TMsg& Raw(std::string_view Octets) {
        b_.append(Octets);
        return *this;
    }
    // Length-prefixed labels of Dotted, without the closing zero.
    TMsg& Labels(std::string_view Dotted) {
        while (!Dotted.empty()) {
            // For the last label find gives npos, substr takes the rest, and remove_prefix empties
            // the view, which ends the loop.
            const size_t dot = Dotted.find('.');
            const std::string_view label = Dotted.substr(0, dot);
            U8(static_cast<uint8_t>(label.size())).Raw(label);
            Dotted.remove_prefix(dot == std::string_view::npos ? Dotted.size() : dot + 1);
        }
        return *this;
    }
    // The zero octet is the root label that ends an uncompressed name.
    TMsg& Name(std::string_view Dotted) { return Labels(Dotted).U8(0); }
    // The top two bits of 0xC000 mark a compression pointer; Offset is where in the message the
    // rest of the name is read.
    TMsg& Ptr(uint16_t Offset) { return U16(static_cast<uint16_t>(0xC000 | Offset)); }
    // Response header: QR, RD, RA and the given extra flags.
    TMsg& Header(uint16_t Answers, uint16_t ExtraFlags = 0, uint16_t Id = kId) {
        // 0x8180 sets QR, RD and RA; ExtraFlags adds bits such as 0x0200 (TC). One question and
        // Answers answer records, with empty authority and additional sections.
        return U16(Id).U16(static_cast<uint16_t>(0x8180 | ExtraFlags)).U16(1).U16(Answers).U16(0).U16(0);
    }
    TMsg& Question(std::string_view Dotted = kName, uint16_t Type = DNS_TYPE_SRV, uint16_t Class = DNS_CLASS_IN) {
        return Name(Dotted).U16(Type).U16(Class);
    }
    // Type, class, TTL and data length of a record whose owner is written.
    TMsg& RecordHead(uint16_t Type, uint16_t Class, uint16_t DataLen) {
        // The TTL is always 60; no test reads it.
        return U16(Type).U16(Class).U32(60).U16(DataLen);
    }
    // A whole SRV record owned by the question's name, target uncompressed.
    TMsg& Srv(uint16_t Prio, uint16_t Weight, uint16_t Port, std::string_view Target) {
        // The target is encoded into a separate message first, so its length is known when SrvRaw
        // writes the data length.
        const std::string target = TMsg().Name(Target).Bytes();
        return SrvRaw(Prio, Weight, Port, target);
    }
    // As Srv, with the target's octets as given (pointers, bad labels).
    TMsg& SrvRaw(uint16_t Prio, uint16_t Weight, uint16_t Port, std::string_view Target) {
        // The owner is a pointer to offset 12, the question's name; the data length is 6
        // (priority, weight and port, 2 octets each) plus the target's octets.
        Ptr(kQuestionAt).RecordHead(DNS_TYPE_SRV, DNS_CLASS_IN, static_cast<uint16_t>(6 + Target.size()));
        return U16(Prio).U16(Weight).U16(Port).Raw(Target);
    }
    // Taken before appending, the size is the offset of the next field, which the cycle and
    // forward-pointer cases use as pointer targets.
    uint16_t Size() const { return static_cast<uint16_t>(b_.size()); }
    const std::string& Bytes() const { return b_; }

private:
    std::string b_;
};

// Priority and weight default to 0, since most hand-made records set neither.
TSrvRecord Rec(std::string Target, uint16_t Port, uint16_t Prio = 0, uint16_t Weight = 0) {
    return TSrvRecord{std::move(Target), Port, Prio, Weight};
}

TEST(DnsQueryMessage, HandCheckedOctets) {
    const std::string expected =
        Hex("be ef"                                      // id
            "01 00"                                      // flags: query, opcode 0, recursion desired
            "00 01"                                      // one question
            "00 00"                                      // no answer records
            "00 00"                                      // no authority records
            "00 00"                                      // no additional records
            "0d 5f 6b 61 76 72 6f 2d 63 6c 69 65 6e 74"  // 13 "_kavro-client"
            "04 5f 74 63 70"                             // 4 "_tcp"
            "07 65 78 61 6d 70 6c 65"                    // 7 "example"
            "04 74 65 73 74"                             // 4 "test"
            "00"                                         // root: end of the name
            "00 21"                                      // type SRV (33)
            "00 01");                                    // class IN
    // The id is passed in, not chosen by BuildSrvQuery, so the octets can be compared exactly.
    EXPECT_EQ(BuildSrvQuery(0xBEEF, kName), expected);
    EXPECT_EQ(BuildSrvQuery(0xBEEF, kName + "."), expected);  // the trailing dot is optional
}

TEST(DnsQueryMessage, NameLimits) {
    const std::string l63(63, 'a'), l61(61, 'b'), l62(62, 'c');
    // 3 * (1 + 63) + (1 + 61) + 1 = 255 octets encoded; one more is too long.
    const std::string name255 = l63 + "." + l63 + "." + l63 + "." + l61;
    const std::string name256 = l63 + "." + l63 + "." + l63 + "." + l62;
    struct Case {
        std::string Name;
        size_t EncodedSize;  // 0: cannot be encoded
    } cases[] = {
        {"a", 3},
        {"a.", 3},
        {l63 + ".test", 70},
        {name255, 255},
        {name255 + ".", 255},
        {"", 0},
        {".", 0},
        {"a..b", 0},
        {".a", 0},
        {"a.b..", 0},
        {std::string(64, 'a') + ".test", 0},
        {name256, 0},
        {"h\xC3\xB6st.test", 12},  // UTF-8 octets are sent as they are
    };
    // An unencodable name gives an empty query, not a shortened one.
    for (const Case& c : cases) {
        const std::string q = BuildSrvQuery(1, c.Name);
        if (c.EncodedSize == 0) {
            EXPECT_TRUE(q.empty()) << c.Name;
        } else {
            // 12 octets of header, the name, then 2 for type and 2 for class.
            EXPECT_EQ(q.size(), 12 + c.EncodedSize + 4) << c.Name;
        }
    }
}

TEST(DnsQueryMessage, SrvNames) {
    // The first argument chooses between the plain and the secure service label.
    EXPECT_EQ(SrvName(false, "example.test"), "_kavro-client._tcp.example.test");
    EXPECT_EQ(SrvName(true, "example.test"), "_kavro-client-secure._tcp.example.test");
}

// Answers of dnsmasq 2.90 (configured as in tests/peers/dns.sh) to queries
// with id 0x1234, captured on loopback.
const std::string kRecordedTwo = Hex(  // _kavro-client._tcp.example.test
    "1234 8580 0001 0002 0000 0002"
    "0d5f6b6176726f2d636c69656e74045f746370076578616d706c650474657374000021 0001"
    "c00c 0021 0001 00000000 001a 0014 0005 1b6f 05686f737462076578616d706c65047465737400"
    "c00c 0021 0001 00000000 001a 000a 0005 1b70 05686f737461076578616d706c65047465737400"
    "c069 0001 0001 00000000 0004 7f000001"    // additional: A records of the targets,
    "c043 0001 0001 00000000 0004 7f000001");  // named by pointers into the SRV data

// Complete and FirstValid are compared with TDnsAnswer's Complete and FirstRecordValid; Records
// lists the SRV records in answer order.
struct TAnswerCase {
    const char* Origin;
    std::string Datagram;
    std::string Expected;  // the name queried
    uint8_t RCode;
    bool Complete;
    bool FirstValid;
    std::vector<TSrvRecord> Records;
};

// Every case here is expected to match the query; the ones that must not match are in
// NotOurAnswer.
std::vector<TAnswerCase> MatchingAnswers() {
    std::vector<TAnswerCase> cases;
    cases.push_back({"dnsmasq: two records, in the order it chose",
                     kRecordedTwo,
                     kName,
                     0,
                     true,
                     true,
                     {Rec("hostb.example.test", 7023, 20, 5), Rec("hosta.example.test", 7024, 10, 5)}});
    cases.push_back({"dnsmasq: targets 127.0.0.1 and localhost",
                     Hex("1234 8580 0001 0002 0000 0000"
                         "0d5f6b6176726f2d636c69656e74045f746370026c68076578616d706c6504746573740000210001"
                         "c00c 0021 0001 00000000 0011 0014 0005 1b6f 0331323701300130013100"
                         "c00c 0021 0001 00000000 0011 000a 0005 1b70 096c6f63616c686f737400"),
                     "_kavro-client._tcp.lh.example.test",
                     0,
                     true,
                     true,
                     {Rec("127.0.0.1", 7023, 20, 5), Rec("localhost", 7024, 10, 5)}});
    cases.push_back({"dnsmasq: name error for a name under its local domain",
                     Hex("1234 8183 0001 0000 0000 0000"
                         "0d5f6b6176726f2d636c69656e74045f746370056e6f737276076578616d706c6504746573740000210001"),
                     "_kavro-client._tcp.nosrv.example.test",
                     DNS_RCODE_NXDOMAIN,
                     true,
                     false,
                     {}});
    cases.push_back({"dnsmasq: refused for a name outside its domains",
                     Hex("1234 8185 0001 0000 0000 0000"
                         "0d5f6b6176726f2d636c69656e74045f746370056f7468657204746573740000210001"),
                     "_kavro-client._tcp.other.test",
                     DNS_RCODE_REFUSED,
                     true,
                     false,
                     {}});
    // A target that is just the root name is read as an empty string and is still returned as a
    // record.
    cases.push_back({"dnsmasq: srv-host with target '.' (service not offered)",
                     Hex("1234 8580 0001 0001 0000 0000"
                         "0d5f6b6176726f2d636c69656e74045f746370046e6f6e65076578616d706c6504746573740000210001"
                         "c00c 0021 0001 00000000 0007 0000 0000 0001 00"),
                     "_kavro-client._tcp.none.example.test",
                     0,
                     true,
                     true,
                     {Rec("", 1)}});

    // Hand-made from here on.
    cases.push_back({"question name in other letter case; name queried with a trailing dot",
                     TMsg().Header(1).Question("_KAVRO-Client._TCP.Example.TEST").Srv(0, 0, 7023, "a.test").Bytes(),
                     kName + ".",
                     0,
                     true,
                     true,
                     {Rec("a.test", 7023)}});
    // The label "hosta" followed by a pointer to offset 31 reads as hosta.example.test.
    cases.push_back(
        {"target compressed: label, then a pointer to the question's suffix",
         TMsg().Header(1).Question().SrvRaw(1, 2, 7024, TMsg().Labels("hosta").Ptr(kExampleTestAt).Bytes()).Bytes(),
         kName,
         0,
         true,
         true,
         {Rec("hosta.example.test", 7024, 1, 2)}});
    // The answer count of 3 covers all three records; the type-1 record is stepped over by its
    // data length and not returned.
    cases.push_back({"A record between two SRV records is skipped",
                     TMsg()
                         .Header(3)
                         .Question()
                         .Srv(0, 0, 1, "a.test")
                         .Ptr(kQuestionAt)
                         .RecordHead(1, DNS_CLASS_IN, 4)
                         .U32(0x7F000001)
                         .Srv(0, 0, 2, "b.test")
                         .Bytes(),
                     kName,
                     0,
                     true,
                     true,
                     {Rec("a.test", 1), Rec("b.test", 2)}});
    // Type 5 with a 2-octet pointer as data; the first record fails the check, but the later SRV
    // record is still collected.
    cases.push_back({"CNAME first: SRV records kept, but the first record is not one",
                     TMsg()
                         .Header(2)
                         .Question()
                         .Ptr(kQuestionAt)
                         .RecordHead(5, DNS_CLASS_IN, 2)
                         .Ptr(kExampleTestAt)
                         .Srv(0, 0, 7023, "a.test")
                         .Bytes(),
                     kName,
                     0,
                     true,
                     false,
                     {Rec("a.test", 7023)}});
    // Data length 14 = 6 + 8 for "a.test" (1 + 1 + 1 + 4 + 1); the record's layout is valid, only
    // its class differs.
    cases.push_back({"SRV record of class CH is not an answer for class IN",
                     TMsg()
                         .Header(1)
                         .Question()
                         .Ptr(kQuestionAt)
                         .RecordHead(DNS_TYPE_SRV, 3, 14)
                         .U16(0)
                         .U16(0)
                         .U16(7023)
                         .Name("a.test")
                         .Bytes(),
                     kName,
                     0,
                     true,
                     false,
                     {}});
    // Per the case name, the TC bit alone makes the answer incomplete, even though the one record
    // present reads fine.
    cases.push_back({"truncated by the server (TC): the records that fit",
                     TMsg().Header(2, 0x0200).Question().Srv(0, 0, 7023, "a.test").Bytes(),
                     kName,
                     0,
                     false,
                     true,
                     {Rec("a.test", 7023)}});
    {
        // 0x40 and 0x80 label types are reserved.
        TMsg m;
        // After one good SRV record, an owner name starting with 0x41 (top bits 01) ends the
        // parse: the first record is kept and Complete is false.
        m.Header(2).Question().Srv(0, 0, 1, "a.test").U8(0x41).U8('x').U8(0).RecordHead(DNS_TYPE_SRV, 1, 7);
        cases.push_back({"reserved label type in an owner name stops the walk",
                         m.Bytes(),
                         kName,
                         0,
                         false,
                         true,
                         {Rec("a.test", 1)}});
    }
    {
        TMsg m;
        m.Header(2).Question().Srv(0, 0, 1, "a.test");
        // The pointer targets Size() + 2, the octet just past itself, so it points forward.
        m.Ptr(static_cast<uint16_t>(m.Size() + 2)).RecordHead(DNS_TYPE_SRV, 1, 7).U16(0).U16(0).U16(2).U8(0);
        cases.push_back({"forward pointer in an owner name", m.Bytes(), kName, 0, false, true, {Rec("a.test", 1)}});
    }
    {
        TMsg m;
        m.Header(1).Question();
        // The pointer is written at offset m.Size() and points there, at itself.
        m.Ptr(m.Size()).RecordHead(DNS_TYPE_SRV, 1, 7).U16(0).U16(0).U16(2).U8(0);
        cases.push_back({"owner name pointing at itself", m.Bytes(), kName, 0, false, false, {}});
    }
    {
        // Record 1 (type 99, skipped) carries "y" + pointer to record 2's
        // owner, which is "x" + pointer back to "y": followed blindly, the
        // two names would point at each other for ever.
        TMsg m;
        m.Header(4).Question().Srv(0, 0, 1, "a.test");
        const uint16_t rec1 = m.Size();
        // 12 = owner pointer (2) + type, class, TTL and data length (10), so "y" starts right
        // after record 1's head.
        const uint16_t y_at = static_cast<uint16_t>(rec1 + 12);
        // The label "y" takes 2 octets and the pointer 2 more, which is record 1's data length of
        // 4; record 2 starts there.
        const uint16_t rec2 = static_cast<uint16_t>(y_at + 4);
        m.Ptr(kQuestionAt).RecordHead(99, 1, 4).Labels("y").Ptr(rec2);
        m.Labels("x").Ptr(y_at).RecordHead(DNS_TYPE_SRV, 1, 7).U16(0).U16(0).U16(2).U8(0);
        // Header(4) counts this record too, but the cycle stops the walk before it, so only a.test
        // is returned.
        m.Srv(0, 0, 3, "c.test");
        cases.push_back({"two names pointing at each other", m.Bytes(), kName, 0, false, true, {Rec("a.test", 1)}});
    }
    // 15 = 6 + 8 for "a.test" + 1 extra zero octet; a data length that disagrees with the target's
    // end invalidates the record.
    cases.push_back({"SRV data longer than its target",
                     TMsg()
                         .Header(1)
                         .Question()
                         .Ptr(kQuestionAt)
                         .RecordHead(DNS_TYPE_SRV, 1, 15)
                         .U16(0)
                         .U16(0)
                         .U16(1)
                         .Name("a.test")
                         .U8(0)
                         .Bytes(),
                     kName,
                     0,
                     false,
                     false,
                     {}});
    // A data length of 40 runs past the datagram's last octet.
    cases.push_back({"data length past the end of the datagram",
                     TMsg()
                         .Header(1)
                         .Question()
                         .Ptr(kQuestionAt)
                         .RecordHead(DNS_TYPE_SRV, 1, 40)
                         .U16(0)
                         .U16(0)
                         .U16(1)
                         .Name("a.test")
                         .Bytes(),
                     kName,
                     0,
                     false,
                     false,
                     {}});
    // Targets are checked octet by octet; this label and the next one are rejected because of one
    // octet inside them.
    cases.push_back({"target label holding a dot",
                     TMsg().Header(1).Question().SrvRaw(0, 0, 1, Hex("03 61 2e 62 00")).Bytes(),
                     kName,
                     0,
                     false,
                     false,
                     {}});
    cases.push_back({"target label holding a control character",
                     TMsg().Header(1).Question().SrvRaw(0, 0, 1, Hex("03 61 0a 62 00")).Bytes(),
                     kName,
                     0,
                     false,
                     false,
                     {}});
    {
        const std::string l63(63, 'a');
        // 3 * (1 + 63) + (1 + 61) + 1 = 255 octets encoded; t256 is one over.
        const std::string t255 = l63 + "." + l63 + "." + l63 + "." + std::string(61, 'b');
        const std::string t256 = l63 + "." + l63 + "." + l63 + "." + std::string(62, 'b');
        cases.push_back({"target of 255 octets encoded",
                         TMsg().Header(1).Question().Srv(0, 0, 1, t255).Bytes(),
                         kName,
                         0,
                         true,
                         true,
                         {Rec(t255, 1)}});
        cases.push_back({"target of 256 octets encoded",
                         TMsg().Header(1).Question().Srv(0, 0, 1, t256).Bytes(),
                         kName,
                         0,
                         false,
                         false,
                         {}});
    }
    // Three answers announced, one present: the record read is kept, but running out of data makes
    // Complete false.
    cases.push_back({"answer count larger than the records present",
                     TMsg().Header(3).Question().Srv(0, 0, 1, "a.test").Bytes(),
                     kName,
                     0,
                     false,
                     true,
                     {Rec("a.test", 1)}});
    return cases;
}

TEST(DnsAnswer, RecordedAndHandMadeAnswers) {
    for (const TAnswerCase& c : MatchingAnswers()) {
        SCOPED_TRACE(c.Origin);
        const TDnsAnswer a = ParseSrvAnswer(c.Datagram, kId, c.Expected);
        // ASSERT skips the remaining checks of a case whose datagram did not match at all.
        ASSERT_TRUE(a.Matches);
        EXPECT_EQ(a.Id, kId);
        EXPECT_EQ(a.RCode, c.RCode);
        EXPECT_EQ(a.Complete, c.Complete);
        EXPECT_EQ(a.FirstRecordValid, c.FirstValid);
        EXPECT_EQ(a.Records, c.Records);
    }
}

TEST(DnsAnswer, FlagsAndCounts) {
    const TDnsAnswer a = ParseSrvAnswer(kRecordedTwo, kId, kName);
    EXPECT_TRUE(a.Authoritative);
    EXPECT_FALSE(a.Truncated);
    EXPECT_EQ(a.AnswerCount, 2);
    // Zero answers, with only the TC bit added to the header.
    const std::string tc = TMsg().Header(0, 0x0200).Question().Bytes();
    EXPECT_TRUE(ParseSrvAnswer(tc, kId, kName).Truncated);
}

TEST(DnsAnswer, CompressionPointerJumpsAreCapped) {
    // A skipped record (type 99) holds the name "x" and then a chain of
    // pointers, each to the one before; the SRV target points at the end of
    // the chain. Reading it takes one jump more than the chain is long.
    for (int chain : {DNS_MAX_POINTER_JUMPS - 1, DNS_MAX_POINTER_JUMPS}) {
        SCOPED_TRACE(chain);
        TMsg m;
        m.Header(2).Question();
        // Data length 3 for the name "x" (1 + 1 + 1) plus 2 for each pointer in the chain.
        m.Ptr(kQuestionAt).RecordHead(99, 1, static_cast<uint16_t>(3 + 2 * chain));
        // last starts at the name, and each new pointer refers to the previous link, so at the end
        // last is the final pointer's offset.
        uint16_t last = m.Size();
        m.Name("x");
        for (int i = 0; i < chain; ++i) {
            const uint16_t here = m.Size();
            m.Ptr(last);
            last = here;
        }
        // Reading the target costs its own jump plus one for each link: with chain =
        // DNS_MAX_POINTER_JUMPS - 1 that is exactly the cap and "x" is read; with chain =
        // DNS_MAX_POINTER_JUMPS it is one over.
        m.SrvRaw(0, 0, 1, TMsg().Ptr(last).Bytes());
        const TDnsAnswer a = ParseSrvAnswer(m.Bytes(), kId, kName);
        ASSERT_TRUE(a.Matches);
        if (chain + 1 <= DNS_MAX_POINTER_JUMPS) {
            EXPECT_EQ(a.Records, std::vector<TSrvRecord>{Rec("x", 1)});
        } else {
            EXPECT_TRUE(a.Records.empty());
            EXPECT_FALSE(a.Complete);
        }
    }
}

TEST(DnsAnswer, NotOurAnswer) {
    // The header is written by hand so the flags can take any value; 2 << 11 puts opcode 2 in the
    // opcode bits.
    auto with_flags = [](uint16_t Flags) {
        return TMsg().U16(kId).U16(Flags).U16(1).U16(1).U16(0).U16(0).Question().Srv(0, 0, 1, "a.test").Bytes();
    };
    // Writes Questions copies of the question with an answer count of 0, for the zero- and
    // two-question cases.
    auto with_counts = [](uint16_t Questions) {
        TMsg m;
        m.U16(kId).U16(0x8180).U16(Questions).U16(0).U16(0).U16(0);
        for (uint16_t i = 0; i < Questions; ++i) m.Question();
        return m.Bytes();
    };
    struct Case {
        const char* What;
        std::string Datagram;
    } cases[] = {
        {"other id", TMsg().Header(1, 0, kId ^ 1).Question().Srv(0, 0, 1, "a.test").Bytes()},
        {"the query itself (QR clear)", BuildSrvQuery(kId, kName)},
        {"opcode 2 (status)", with_flags(0x8180 | (2 << 11))},
        {"no question", with_counts(0)},
        {"two questions", with_counts(2)},
        {"other name", TMsg().Header(1).Question("_kavro-client._tcp.example.tesu").Srv(0, 0, 1, "a.test").Bytes()},
        {"longer name", TMsg().Header(1).Question(kName + ".x").Srv(0, 0, 1, "a.test").Bytes()},
        {"type A", TMsg().Header(0).Question(kName, 1).Bytes()},
        {"class CH", TMsg().Header(0).Question(kName, DNS_TYPE_SRV, 3).Bytes()},
        {"question name pointing into the header", TMsg().Header(0).Ptr(0).U16(33).U16(1).Bytes()},
        {"question without type and class", TMsg().Header(0).Name(kName).Bytes()},
        {"header only", TMsg().Header(0).Bytes()},
        {"shorter than a header", kRecordedTwo.substr(0, 11)},
        {"empty", ""},
    };
    // Each datagram differs from a valid answer in one respect, and any one of them must be enough
    // to refuse the match.
    for (const Case& c : cases) {
        EXPECT_FALSE(ParseSrvAnswer(c.Datagram, kId, kName).Matches) << c.What;
    }
    // A name that cannot be queried matches nothing.
    EXPECT_FALSE(ParseSrvAnswer(kRecordedTwo, kId, "a..b").Matches);
}

TEST(DnsAnswer, EveryPrefixOfARecordedAnswer) {
    const TDnsAnswer whole = ParseSrvAnswer(kRecordedTwo, kId, kName);
    ASSERT_EQ(whole.Records.size(), 2u);
    // A dotted name of n characters encodes to n + 2 octets; kName has 31, so the question ends at
    // 12 + 33 + 4 = 49 and only prefixes of at least that length match.
    const size_t question_end = 12 + kName.size() + 2 + 4;
    for (size_t n = 0; n < kRecordedTwo.size(); ++n) {
        SCOPED_TRACE(n);
        const TDnsAnswer a = ParseSrvAnswer(std::string_view(kRecordedTwo).substr(0, n), kId, kName);
        ASSERT_EQ(a.Matches, n >= question_end);
        ASSERT_LE(a.Records.size(), 2u);
        // Whatever a prefix yields must be a prefix of the whole answer's records, in the same
        // order.
        for (size_t i = 0; i < a.Records.size(); ++i) EXPECT_EQ(a.Records[i], whole.Records[i]);
        // Cuts inside the additional section leave the answer section whole.
        EXPECT_EQ(a.Complete, a.Matches && a.Records.size() == 2);
    }
}

TEST(DnsAnswer, ChooseRecord) {
    const std::vector<TSrvRecord> two = {Rec("hostA", 7024), Rec("hostB", 7023)};
    const std::vector<TSrvRecord> same_port = {Rec("first", 7023), Rec("second", 7023)};
    struct Case {
        const std::vector<TSrvRecord>* Records;
        uint16_t Wanted;
        const char* Target;  // nullptr: no record
    } cases[] = {
        {&two, 7023, "hostB"},                               // the port asked for wins over the order
        {&two, 7024, "hostA"},       {&two, 7000, "hostA"},  // no such port: the first record
        {&two, 0, "hostA"},                                  // port not a number
        {&same_port, 7023, "first"},                         // answer order among equals
    };
    for (const Case& c : cases) {
        const TSrvRecord* r = ChooseSrvRecord(*c.Records, c.Wanted);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->Target, c.Target) << c.Wanted;
    }
    // An empty list gives nullptr.
    EXPECT_EQ(ChooseSrvRecord({}, 7023), nullptr);
    // Priority and weight do not count.
    const std::vector<TSrvRecord> prio = {Rec("late", 1, 50, 0), Rec("early", 2, 0, 100)};
    // Port 3 is absent, so the first record wins, even though its priority value is higher and its
    // weight lower.
    EXPECT_EQ(ChooseSrvRecord(prio, 3)->Target, "late");
}

}  // namespace
}  // namespace kavro::net
