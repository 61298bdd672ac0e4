#include "core/net/dns/dns_message.h"

namespace kavro::net {
namespace {

constexpr size_t kHeaderSize = 12;
constexpr uint16_t kFlagQR = 0x8000;
constexpr uint16_t kFlagAA = 0x0400;
constexpr uint16_t kFlagTC = 0x0200;
constexpr uint16_t kFlagRD = 0x0100;
// Fixed part of a resource record after its owner name: type, class, TTL,
// data length.
constexpr size_t kRecordFixed = 10;
// Fixed part of SRV data before the target: priority, weight, port.
constexpr size_t kSrvFixed = 6;

uint8_t Octet(std::string_view Data, size_t Pos) { return static_cast<uint8_t>(Data[Pos]); }

// Big-endian 16-bit value at Pos; the caller has checked Pos + 2 <= size.
uint16_t Word(std::string_view Data, size_t Pos) {
    return static_cast<uint16_t>((Octet(Data, Pos) << 8) | Octet(Data, Pos + 1));
}

void PutWord(std::string& Out, uint16_t W) {
    Out.push_back(static_cast<char>(W >> 8));
    Out.push_back(static_cast<char>(W & 0xFF));
}

// Dotted text to wire form (length-prefixed labels and a closing zero);
// empty when the name cannot be encoded.
std::string EncodeName(std::string_view Name) {
    if (!Name.empty() && Name.back() == '.') Name.remove_suffix(1);
    if (Name.empty()) return {};
    std::string out;
    out.reserve(Name.size() + 2);
    for (;;) {
        const size_t dot = Name.find('.');
        const std::string_view label = Name.substr(0, dot);
        if (label.empty() || label.size() > DNS_MAX_LABEL) return {};
        out.push_back(static_cast<char>(label.size()));
        out.append(label);
        if (out.size() + 1 > DNS_MAX_NAME) return {};
        if (dot == std::string_view::npos) break;
        Name.remove_prefix(dot + 1);
    }
    out.push_back('\0');
    return out;
}

// Reads the name at Pos of Msg into wire form without compression (Out)
// and sets Next to the octet after the name's own encoding (after its
// first pointer, if any). Every pointer must point into the message body
// before the start of the name part that holds it, so the parts visited
// start at strictly decreasing offsets and the walk ends; the jump count
// is capped besides. False for anything malformed.
bool ReadName(std::string_view Msg, size_t Pos, std::string& Out, size_t& Next) {
    Out.clear();
    size_t part_start = Pos;
    size_t p = Pos;
    int jumps = 0;
    bool jumped = false;
    for (;;) {
        if (p >= Msg.size()) return false;
        const uint8_t len = Octet(Msg, p);
        if ((len & 0xC0) == 0xC0) {
            if (p + 1 >= Msg.size()) return false;
            const size_t target = (static_cast<size_t>(len & 0x3F) << 8) | Octet(Msg, p + 1);
            if (target < kHeaderSize || target >= part_start) return false;
            if (++jumps > DNS_MAX_POINTER_JUMPS) return false;
            if (!jumped) {
                Next = p + 2;
                jumped = true;
            }
            p = part_start = target;
            continue;
        }
        if (len & 0xC0) return false;  // reserved and extended label types
        if (len == 0) {
            Out.push_back('\0');
            if (!jumped) Next = p + 1;
            return true;
        }
        if (len > Msg.size() - p - 1) return false;
        // Room must remain for the closing zero.
        if (Out.size() + 1 + len + 1 > DNS_MAX_NAME) return false;
        Out.append(Msg.substr(p, 1 + static_cast<size_t>(len)));
        p += 1 + static_cast<size_t>(len);
    }
}

char AsciiLower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

// Wire-form names compared with ASCII letters folded, as DNS compares
// names. Length octets (at most 63) are never letters, so a plain octet
// walk compares label structure too.
bool SameName(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        if (AsciiLower(A[i]) != AsciiLower(B[i])) return false;
    }
    return true;
}

// Dotted text of a wire-form host name; false when a label holds an octet
// that cannot be part of a host name handed to name resolution (controls,
// space, DEL, or '.', which would change the label structure).
bool HostText(std::string_view Wire, std::string& Out) {
    Out.clear();
    size_t p = 0;
    while (p < Wire.size()) {
        const size_t len = static_cast<uint8_t>(Wire[p]);
        if (len == 0) return true;
        if (!Out.empty()) Out.push_back('.');
        for (char c : Wire.substr(p + 1, len)) {
            const auto u = static_cast<uint8_t>(c);
            if (u <= 0x20 || u == 0x7F || c == '.') return false;
            Out.push_back(c);
        }
        p += 1 + len;
    }
    return false;  // ReadName always closes a name with a zero octet
}

}  // namespace

std::string BuildSrvQuery(uint16_t Id, std::string_view Name) {
    const std::string name = EncodeName(Name);
    if (name.empty()) return {};
    std::string out;
    out.reserve(kHeaderSize + name.size() + 4);
    PutWord(out, Id);
    PutWord(out, kFlagRD);  // standard query, recursion desired
    PutWord(out, 1);        // one question
    PutWord(out, 0);        // no answer,
    PutWord(out, 0);        // authority
    PutWord(out, 0);        // or additional records
    out += name;
    PutWord(out, DNS_TYPE_SRV);
    PutWord(out, DNS_CLASS_IN);
    return out;
}

TDnsAnswer ParseSrvAnswer(std::string_view Datagram, uint16_t ExpectedId, std::string_view ExpectedName) {
    TDnsAnswer answer;
    const std::string msg_name = EncodeName(ExpectedName);
    if (msg_name.empty() || Datagram.size() < kHeaderSize) return answer;

    const uint16_t id = Word(Datagram, 0);
    const uint16_t flags = Word(Datagram, 2);
    const uint16_t question_count = Word(Datagram, 4);
    const uint16_t answer_count = Word(Datagram, 6);
    const unsigned opcode = (flags >> 11) & 0xF;
    if (id != ExpectedId || !(flags & kFlagQR) || opcode != 0 || question_count != 1) return answer;

    std::string name;
    size_t pos = 0;
    if (!ReadName(Datagram, kHeaderSize, name, pos)) return answer;
    if (Datagram.size() - pos < 4 || !SameName(name, msg_name)) return answer;
    if (Word(Datagram, pos) != DNS_TYPE_SRV || Word(Datagram, pos + 2) != DNS_CLASS_IN) return answer;
    pos += 4;

    answer.Matches = true;
    answer.Id = id;
    answer.RCode = static_cast<uint8_t>(flags & 0xF);
    answer.Truncated = (flags & kFlagTC) != 0;
    answer.Authoritative = (flags & kFlagAA) != 0;
    answer.AnswerCount = answer_count;

    std::string target;
    uint16_t i = 0;
    for (; i < answer_count; ++i) {
        if (!ReadName(Datagram, pos, name, pos)) break;
        if (Datagram.size() - pos < kRecordFixed) break;
        const uint16_t type = Word(Datagram, pos);
        const uint16_t rclass = Word(Datagram, pos + 2);
        const uint16_t data_len = Word(Datagram, pos + 8);
        pos += kRecordFixed;
        if (Datagram.size() - pos < data_len) break;
        const size_t data_end = pos + data_len;
        if (type == DNS_TYPE_SRV && rclass == DNS_CLASS_IN) {
            // Priority, weight, port, then at least the root name.
            if (data_len < kSrvFixed + 1) break;
            TSrvRecord record;
            record.Priority = Word(Datagram, pos);
            record.Weight = Word(Datagram, pos + 2);
            record.Port = Word(Datagram, pos + 4);
            size_t after = 0;
            if (!ReadName(Datagram, pos + kSrvFixed, name, after) || after != data_end) break;
            if (!HostText(name, target)) break;
            record.Target = target;
            if (i == 0) answer.FirstRecordValid = true;
            answer.Records.push_back(std::move(record));
        }
        pos = data_end;
    }
    answer.Complete = (i == answer_count);
    return answer;
}

const TSrvRecord* ChooseSrvRecord(const std::vector<TSrvRecord>& Records, uint16_t WantedPort) {
    for (const TSrvRecord& r : Records) {
        if (r.Port == WantedPort) return &r;
    }
    return Records.empty() ? nullptr : &Records.front();
}

std::string SrvName(bool Secure, std::string_view Server) {
    std::string out = Secure ? "_kavro-client-secure._tcp." : "_kavro-client._tcp.";
    out.append(Server);
    return out;
}

}  // namespace kavro::net
