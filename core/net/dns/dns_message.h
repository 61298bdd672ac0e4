// DNS messages for the SRV lookup that finds a server: building the query
// and reading the answer. Pure functions of bytes; no sockets.
//
// Names are handled in wire form limits: a name is at most 255 octets as
// encoded (length octets, labels and the closing zero), so at most 253
// characters as dotted text; a label is 1 to 63 octets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::net {

inline constexpr uint16_t DNS_TYPE_SRV = 33;
inline constexpr uint16_t DNS_CLASS_IN = 1;
inline constexpr uint16_t DNS_DEFAULT_PORT = 53;
// Longest encoded name and label.
inline constexpr size_t DNS_MAX_NAME = 255;
inline constexpr size_t DNS_MAX_LABEL = 63;
// Most compression pointers followed while reading one name.
inline constexpr int DNS_MAX_POINTER_JUMPS = 16;

// Response codes of interest.
inline constexpr uint8_t DNS_RCODE_NOERROR = 0;
inline constexpr uint8_t DNS_RCODE_SERVFAIL = 2;
inline constexpr uint8_t DNS_RCODE_NXDOMAIN = 3;
inline constexpr uint8_t DNS_RCODE_REFUSED = 5;

// A standard query (recursion desired, one question, type SRV, class IN)
// for Name, given as dotted text in UTF-8 (the octets are sent as they
// are; a trailing dot is optional). Empty when Name cannot be encoded: an
// empty name or label, a label over 63 octets, or more than 255 octets
// encoded.
std::string BuildSrvQuery(uint16_t Id, std::string_view Name);

// One SRV record of an answer.
struct TSrvRecord {
    // Target host name as dotted text without the trailing dot; empty for
    // the root name ("."), which means the service is not offered there.
    std::string Target;
    uint16_t Port = 0;
    uint16_t Priority = 0;
    uint16_t Weight = 0;
};

// What ParseSrvAnswer found in a datagram.
struct TDnsAnswer {
    // The datagram is the response to our query: a response (QR set) of a
    // standard query with the expected id and exactly one question that is
    // the expected name (ASCII case-insensitive), type SRV, class IN.
    // When false, nothing else below is filled and the datagram must be
    // ignored.
    bool Matches = false;
    uint16_t Id = 0;
    uint8_t RCode = 0;       // response code (0 no error, 3 name does not exist, ...)
    bool Truncated = false;  // TC set: the server had more than fits in the datagram
    bool Authoritative = false;
    uint16_t AnswerCount = 0;  // answer records the header declares
    // SRV records (class IN) of the answer section in answer order; records
    // of other types or classes are skipped.
    std::vector<TSrvRecord> Records;
    // The first answer record was read completely, is an SRV record of
    // class IN, and is Records[0].
    bool FirstRecordValid = false;
    // Every declared answer record was read; false when a malformed or
    // missing record stopped the walk (the records before it are kept).
    bool Complete = false;
};

// Reads the answer to the SRV query for ExpectedName sent with ExpectedId.
// Bounds: every length is checked against the datagram; compression
// pointers must point before the start of the name part that holds them
// (so they only go backward and cannot loop) and at most
// DNS_MAX_POINTER_JUMPS are followed per name; names over 255 octets,
// reserved label types and SRV targets with octets that cannot be part of
// a host name (controls, space, '.' inside a label) make the record
// malformed, which stops the walk. Never reads outside Datagram; runs in
// time linear in its size.
TDnsAnswer ParseSrvAnswer(std::string_view Datagram, uint16_t ExpectedId, std::string_view ExpectedName);

// The record to connect to: the first whose port equals WantedPort, else
// the first one; nullptr when Records is empty. Priority and weight are
// not considered. The pointer is into Records.
const TSrvRecord* ChooseSrvRecord(const std::vector<TSrvRecord>& Records, uint16_t WantedPort);

// The SRV name of a server: "_kavro-client._tcp." + Server, or
// "_kavro-client-secure._tcp." + Server when Secure.
std::string SrvName(bool Secure, std::string_view Server);

}  // namespace kavro::net
