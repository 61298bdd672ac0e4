// Readers, writers and builders of packet bodies; dates; password functions.
//
// Bodies are walked through a std::string_view that each reader advances in
// place, so every read is O(1) and a whole body is walked in O(n). Readers
// never fail: short input yields 0 or empty, and removal stops at the end
// of the body.
//
// Reader contract (shared by all ReadX): the value is taken from the first
// octets of the whole remaining body; Len only says how many octets are then
// removed (all that remain if fewer remain). An empty body yields 0 or empty
// and removes nothing. This is what lets an element whose declared length is
// shorter than its value's width still produce a value, while only its
// declared length is consumed.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/wire/u_im_types.h"
#include "core/wire/u_kavro_const.h"

namespace kavro {

// ---- readers ---------------------------------------------------------------

// Removes Len octets from the front of Data (all of them if fewer remain).
inline void Skip(std::string_view& Data, uint64_t Len) {
    Data.remove_prefix(Len < Data.size() ? static_cast<size_t>(Len) : Data.size());
}

namespace detail {
// Big-endian loads of 2, 4 and 8 octets: one load and a byte swap each.
inline uint16_t LoadBE16(const char* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return std::endian::native == std::endian::little ? __builtin_bswap16(v) : v;
}
inline uint32_t LoadBE32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
}
inline uint64_t LoadBE64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}
// Big-endian stores of 2 and 4 octets; each returns the octet after.
inline char* StoreBE16(char* p, uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap16(v);
    std::memcpy(p, &v, sizeof v);
    return p + sizeof v;
}
inline char* StoreBE32(char* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
    return p + sizeof v;
}
}  // namespace detail

inline uint8_t ReadByte(std::string_view& Data, uint64_t Len) {
    if (Data.empty()) return 0;
    const auto v = static_cast<uint8_t>(Data[0]);
    Skip(Data, Len);
    return v;
}

inline bool ReadBool(std::string_view& Data, uint64_t Len) { return ReadByte(Data, Len) != 0; }

inline uint16_t ReadWord(std::string_view& Data, uint64_t Len) {
    const uint16_t v = Data.size() >= 2 ? detail::LoadBE16(Data.data()) : 0;
    Skip(Data, Len);
    return v;
}

inline uint32_t ReadDWord(std::string_view& Data, uint64_t Len) {
    const uint32_t v = Data.size() >= 4 ? detail::LoadBE32(Data.data()) : 0;
    Skip(Data, Len);
    return v;
}

inline uint64_t ReadQWord(std::string_view& Data, uint64_t Len) {
    const uint64_t v = Data.size() >= 8 ? detail::LoadBE64(Data.data()) : 0;
    Skip(Data, Len);
    return v;
}

// The first Len octets (fewer if fewer remain), as a view into the body.
inline std::string_view ReadView(std::string_view& Data, uint64_t Len) {
    const size_t n = Len < Data.size() ? static_cast<size_t>(Len) : Data.size();
    const std::string_view v = Data.substr(0, n);
    Data.remove_prefix(n);
    return v;
}

// The first Len octets (fewer if fewer remain), copied.
inline TBytes ReadRaw(std::string_view& Data, uint64_t Len) { return TBytes(ReadView(Data, Len)); }

// The first Len octets (fewer if fewer remain) decoded from UTF-8; invalid
// sequences become U+FFFD.
std::u16string ReadUtf8(std::string_view& Data, uint64_t Len);

// ---- element walking -------------------------------------------------------

// Reads the head of the next TLD (dword type, dword length). Returns false
// when the body is empty. The caller then reads the value with the reader of
// the type's kind passing Len, or calls Skip(Body, Len) for an unknown type.
inline bool NextTLD(std::string_view& Body, uint32_t& Type, uint32_t& Len) {
    if (Body.empty()) return false;
    Type = ReadDWord(Body, 4);
    Len = ReadDWord(Body, 4);
    return true;
}

// Reads the head of the next sTLD (word type, word length); as NextTLD.
inline bool NextSTLD(std::string_view& Body, uint16_t& Type, uint16_t& Len) {
    if (Body.empty()) return false;
    Type = ReadWord(Body, 2);
    Len = ReadWord(Body, 2);
    return true;
}

// ---- writers and builders --------------------------------------------------

TBytes PackByte(uint8_t B);
TBytes PackWord(uint16_t W);
TBytes PackDWord(uint32_t D);
TBytes PackQWord(uint64_t Q);
// The octets of an array of bytes (single byte and Boolean values).
TBytes PackBytes(std::span<const uint8_t> Array);
TBytes PackBytes(std::initializer_list<uint8_t> Array);

// Appending forms of the writers, for building bodies without temporaries.
void AppendWord(TBytes& Out, uint16_t W);
void AppendDWord(TBytes& Out, uint32_t D);
void AppendQWord(TBytes& Out, uint64_t Q);

// Type (dword) + length of Value (dword) + Value. An empty Value gives the
// 8-octet head alone. Values longer than 4 GiB - 1 cannot be framed; the
// length is then written as 0 and the value dropped.
TBytes MakeTLD(uint32_t Type, std::string_view Value);
void AppendTLD(TBytes& Out, uint32_t Type, std::string_view Value);

// Type (word) + length of Value (word) + Value. A Value longer than 65535
// octets is dropped: the result is the type and a zero length.
TBytes MakeSTLD(uint16_t Type, std::string_view Value);
void AppendSTLD(TBytes& Out, uint16_t Type, std::string_view Value);

// The 17-octet header from the record's fields in wire order, then Data.
// DataLen is written as the record holds it.
TBytes PackPacket(const TKavroHeader& Header);

// The same 17-octet header written over Out[0..17) (a packet built in place:
// header room first, then the body).
void PutPacketHeader(char* Out, const TKavroHeader& Header);

// A received packet whose body is still a view into the receive buffer.
struct TKavroPacketView {
    uint8_t KavroID = 0;
    uint32_t Seq = 0;
    uint16_t BexType = 0;
    uint16_t BexSub = 0;
    uint32_t ReqID = 0;
    uint32_t DataLen = 0;
    std::string_view Data;
};

// Reads one packet from the front of Source without changing it. Returns
// false when Source does not yet hold the whole header and body (more octets
// must arrive first); the caller removes 17 + DataLen octets itself.
bool ParseHeader(std::string_view Source, TKavroPacketView& Header);
// As above, copying the body into the record.
bool ParseHeader(std::string_view Source, TKavroHeader& Header);

// Fills Out with the packet, copying the body (into the capacity Out's body
// already has).
void AssignHeader(TKavroHeader& Out, const TKavroPacketView& View);

// ---- dates -----------------------------------------------------------------

inline constexpr TDateTime kUnixEpochDays = 25569.0;

// 0 for 0 and for V outside -4294967295..4294967295; otherwise the UTC
// date-time V seconds after 1970-01-01.
TDateTime UnixSecToDateTime(int64_t V);
// 0 stays 0; otherwise T moved from UTC to the system's local time.
TDateTime UtcToLocalTime(TDateTime T);
// 0 for 0; otherwise the whole seconds from 1970-01-01 to T, truncated
// toward zero (negative before 1970). A result of 0 becomes 1, so that 0
// keeps meaning "no date".
int64_t DateTimeToUnixSec(TDateTime T);

// ---- other helpers ---------------------------------------------------------

// Length(Text)/2 octets from pairs of hexadecimal digits (either case);
// empty for an odd length. Conversion stops at the first pair that is not
// hexadecimal and the remaining octets stay 0.
TBytes HexToBytes(std::u16string_view Text);
TBytes HexToBytes(std::string_view Text);

// The 16-octet MD5 digest of Bytes.
TBytes MD5Raw(std::string_view Bytes);

// True if W occurs in List.
bool WordInList(uint16_t W, std::span<const uint16_t> List);

// Additional-status picture identifiers: 55 fixed 16-octet values that
// differ only in their last octet, which is the picture's number (1..55).
inline constexpr int kAdditStPicCount = 55;
// n (1..55) if Bytes is identifier number n, else 0.
int AdditStPicNumOf(std::string_view Bytes);
// Identifier number N (1..55); empty for any other N.
TBytes AdditStPicOf(int N);

// Fills Options from a transport options block. Blocks shorter than 4
// octets leave Options unchanged; entries are appended to OptionsArray.
void ParseTranspOptions(std::string_view Data, TTranspOptions& Options);
// The transport options block of Options. Options whose value (or whole
// entry) does not fit in 65535 octets are left out, and the count written
// is the number of entries actually in the block. Names are never written.
TBytes BuildTranspOptions(const TTranspOptions& Options);

// ---- password functions ----------------------------------------------------

// MD5 of UTF-8(LocaleLowerCase(Account)) + "TARNEVILO" + UTF-8(Password).
TBytes MakePassHash(std::u16string_view Account, std::u16string_view Password);
// A reversible encoding (not encryption) that lets a host store a password
// without keeping it in plain sight: Base64("TARNEVILO" + Base64(UTF-8 of
// Password) + "TARNEVILO"). Anyone holding the value can recover the
// password with DecodePass; protect it like the password itself.
std::u16string EncodePass(std::u16string_view Password);
// Inverse of EncodePass; whatever the steps yield for other input, empty
// when the outer value decodes to fewer than 18 octets.
std::u16string DecodePass(std::u16string_view Enc);

}  // namespace kavro
