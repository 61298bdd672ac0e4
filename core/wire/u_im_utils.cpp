/*
 * Readers, writers and converters for packet bodies, where every multi-octet number is big-endian
 * with its most significant octet first. Pack*, Make* and PackPacket are all built on AppendWord
 * and AppendDWord, so they share one encoding. ParseHeader walks a local copy of the view with the
 * advancing readers, leaving the caller's buffer untouched. Date helpers convert between Unix
 * seconds and day counts and keep 0 meaning no date at every step. Transport option blocks and
 * password encodings use the same pieces, with lengths clipped to what their count fields can
 * announce.
 */
#include "core/wire/u_im_utils.h"

#include <algorithm>
#include <cmath>

#include "core/sys/base64.h"
#include "core/sys/digest.h"
#include "core/sys/local_time.h"
#include "core/wire/QorUtils.h"
#include "core/wire/utf.h"

namespace kavro {

// ReadView clips Len to what remains, and exactly those octets are removed, however many UTF-16
// units they decode to.
std::u16string ReadUtf8(std::string_view& Data, uint64_t Len) { return Utf8ToUtf16(ReadView(Data, Len)); }

// ---- writers and builders --------------------------------------------------

TBytes PackByte(uint8_t B) { return TBytes(1, static_cast<char>(B)); }

void AppendWord(TBytes& Out, uint16_t W) {
    // Example: W = 0x1234 gives the octets 0x12 then 0x34; each cast keeps only the low eight bits
    // of its shift.
    const char b[2] = {static_cast<char>(W >> 8), static_cast<char>(W)};
    Out.append(b, 2);
}

void AppendDWord(TBytes& Out, uint32_t D) {
    // Example: D = 0x01020304 gives the octets 01 02 03 04.
    const char b[4] = {static_cast<char>(D >> 24), static_cast<char>(D >> 16), static_cast<char>(D >> 8),
                       static_cast<char>(D)};
    Out.append(b, 4);
}

void AppendQWord(TBytes& Out, uint64_t Q) {
    // The high dword goes first, so the eight octets are big-endian as a whole.
    AppendDWord(Out, static_cast<uint32_t>(Q >> 32));
    AppendDWord(Out, static_cast<uint32_t>(Q));
}

TBytes PackWord(uint16_t W) {
    TBytes out;
    AppendWord(out, W);
    return out;
}

TBytes PackDWord(uint32_t D) {
    TBytes out;
    AppendDWord(out, D);
    return out;
}

TBytes PackQWord(uint64_t Q) {
    TBytes out;
    AppendQWord(out, Q);
    return out;
}

TBytes PackBytes(std::span<const uint8_t> Array) {
    // The octets are copied unchanged as char; an empty span gives an empty string.
    return TBytes(reinterpret_cast<const char*>(Array.data()), Array.size());
}

TBytes PackBytes(std::initializer_list<uint8_t> Array) {
    return PackBytes(std::span<const uint8_t>(Array.begin(), Array.size()));
}

void AppendTLD(TBytes& Out, uint32_t Type, std::string_view Value) {
    if (Value.size() > UINT32_MAX) Value = {};
    // A single reservation covers the 8 octets of type and length plus the value.
    Out.reserve(Out.size() + 8 + Value.size());
    AppendDWord(Out, Type);
    AppendDWord(Out, static_cast<uint32_t>(Value.size()));
    Out.append(Value);
}

TBytes MakeTLD(uint32_t Type, std::string_view Value) {
    TBytes out;
    AppendTLD(out, Type, Value);
    return out;
}

void AppendSTLD(TBytes& Out, uint16_t Type, std::string_view Value) {
    if (Value.size() > UINT16_MAX) Value = {};
    Out.reserve(Out.size() + 4 + Value.size());
    AppendWord(Out, Type);
    AppendWord(Out, static_cast<uint16_t>(Value.size()));
    Out.append(Value);
}

TBytes MakeSTLD(uint16_t Type, std::string_view Value) {
    TBytes out;
    AppendSTLD(out, Type, Value);
    return out;
}

TBytes PackPacket(const TKavroHeader& Header) {
    TBytes out;
    // The fields written below add up to 1 + 4 + 2 + 2 + 4 + 4 = 17 octets before the body.
    out.reserve(KAVRO_HEADER_LEN + Header.Data.size());
    out.push_back(static_cast<char>(Header.KavroID));
    AppendDWord(out, Header.Seq);
    AppendWord(out, Header.BexType);
    AppendWord(out, Header.BexSub);
    AppendDWord(out, Header.ReqID);
    AppendDWord(out, Header.DataLen);
    out.append(Header.Data);
    return out;
}

// The caller supplies at least 17 writable octets; each store returns the next position, so the
// fields land back to back.
void PutPacketHeader(char* Out, const TKavroHeader& Header) {
    *Out++ = static_cast<char>(Header.KavroID);
    Out = detail::StoreBE32(Out, Header.Seq);
    Out = detail::StoreBE16(Out, Header.BexType);
    Out = detail::StoreBE16(Out, Header.BexSub);
    Out = detail::StoreBE32(Out, Header.ReqID);
    detail::StoreBE32(Out, Header.DataLen);
}

bool ParseHeader(std::string_view Source, TKavroPacketView& Header) {
    // Because of this check, the fixed-width reads below always find their octets and never fall
    // back to their short-input zeros.
    if (Source.size() < KAVRO_HEADER_LEN) return false;
    // Only this copy advances, so Source stays as it was.
    std::string_view s = Source;
    Header.KavroID = ReadByte(s, 1);
    Header.Seq = ReadDWord(s, 4);
    Header.BexType = ReadWord(s, 2);
    Header.BexSub = ReadWord(s, 2);
    Header.ReqID = ReadDWord(s, 4);
    Header.DataLen = ReadDWord(s, 4);
    // Example: with 17 octets announcing DataLen 5, this is false until 22 octets are present.
    // Header.Data then points into Source, whose storage must outlive it.
    if (s.size() < Header.DataLen) return false;
    Header.Data = s.substr(0, Header.DataLen);
    return true;
}

bool ParseHeader(std::string_view Source, TKavroHeader& Header) {
    TKavroPacketView v;
    // On an incomplete packet Header is not touched at all.
    if (!ParseHeader(Source, v)) return false;
    AssignHeader(Header, v);
    return true;
}

void AssignHeader(TKavroHeader& Out, const TKavroPacketView& View) {
    Out.KavroID = View.KavroID;
    Out.Seq = View.Seq;
    Out.BexType = View.BexType;
    Out.BexSub = View.BexSub;
    Out.ReqID = View.ReqID;
    Out.DataLen = View.DataLen;
    Out.Data.assign(View.Data);
}

// ---- dates -----------------------------------------------------------------

namespace {
constexpr double kSecondsPerDay = 86400.0;
// Equal to UINT32_MAX; the date range accepted by UnixSecToDateTime is plus or minus this many
// seconds.
constexpr int64_t kMaxUnixSeconds = 4294967295LL;
}  // namespace

TDateTime UnixSecToDateTime(int64_t V) {
    // Example: V = 86400 gives 25569.0 + 1.0 = 25570.0, which is 1970-01-02.
    if (V == 0 || V > kMaxUnixSeconds || V < -kMaxUnixSeconds) return 0;
    return kUnixEpochDays + static_cast<double>(V) / kSecondsPerDay;
}

int64_t DateTimeToUnixSec(TDateTime T) {
    if (T == 0) return 0;
    // A day count cannot hold every second exactly: go through whole
    // milliseconds first so that UnixSecToDateTime(V) maps back to V.
    const double ms = std::round((T - kUnixEpochDays) * kSecondsPerDay * 1000.0);
    // A NaN or infinite T, or one whose milliseconds pass 9.2e18 (just under 2^63), gives 0
    // instead of reaching an out-of-range int64 conversion.
    if (!std::isfinite(ms) || std::fabs(ms) > 9.2e18) return 0;
    const int64_t sec = static_cast<int64_t>(ms) / 1000;  // truncates toward zero
    // Example: T = 25569.0 + 0.5/86400 gives ms 500 and sec 0, which is returned as 1; T = 25570.0
    // gives 86400.
    return sec == 0 ? 1 : sec;
}

TDateTime UtcToLocalTime(TDateTime T) {
    if (T == 0) return 0;
    // floor picks the whole UTC second that holds T; that second's local offset is what gets
    // looked up.
    const double secs = std::floor((T - kUnixEpochDays) * kSecondsPerDay);
    // A non-finite T, or one more than 1e15 seconds from 1970, is returned unchanged rather than
    // cast to int64.
    if (!std::isfinite(secs) || std::fabs(secs) > 1e15) return T;
    // The offset in seconds becomes a fraction of a day; for example, an offset of 3600 adds 1/24.
    return T + static_cast<double>(sys::UtcOffsetSeconds(static_cast<int64_t>(secs))) / kSecondsPerDay;
}

// ---- other helpers ---------------------------------------------------------

namespace {

// Returns -1 for any other unit, so UTF-16 units above 0x7F never count as digits.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Code unit at i as an unsigned value, for either text type.
inline char16_t UnitAt(std::u16string_view t, size_t i) { return t[i]; }
// The cast through uint8_t makes an octet such as 0xC3 compare as 0x00C3, the same value the
// UTF-16 form would see.
inline char16_t UnitAt(std::string_view t, size_t i) { return static_cast<uint8_t>(t[i]); }

template <class View>
TBytes HexToBytesOf(View text) {
    if (text.size() % 2 != 0) return {};
    // The output is zero-filled first, so a break below leaves every later octet at 0.
    TBytes out(text.size() / 2, '\0');
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = HexDigit(UnitAt(text, 2 * i));
        const int lo = HexDigit(UnitAt(text, 2 * i + 1));
        // Example: "41zz" gives 0x41 0x00, and "4g12" gives two zero octets.
        if (hi < 0 || lo < 0) break;
        out[i] = static_cast<char>((hi << 4) | lo);
    }
    return out;
}

// This array is compared and copied with an explicit length of 15, because it holds zero octets; a
// view built from the pointer alone would end at the first one.
constexpr char kAdditStPicPrefix[15] = {'\x10', '\x79', '\x00', '\x01', '\x3A', '\xE3', '\x47', '\x79',
                                        '\x00', '\x34', '\x34', '\x00', '\x00', '\x00', '\x00'};

}  // namespace

TBytes HexToBytes(std::u16string_view Text) { return HexToBytesOf(Text); }
TBytes HexToBytes(std::string_view Text) { return HexToBytesOf(Text); }

TBytes MD5Raw(std::string_view Bytes) { return sys::Md5(Bytes); }

bool WordInList(uint16_t W, std::span<const uint16_t> List) {
    // A linear scan; an empty List gives false.
    return std::find(List.begin(), List.end(), W) != List.end();
}

int AdditStPicNumOf(std::string_view Bytes) {
    // The size is checked first so substr(0, 15) always has 15 octets. Example: the prefix then
    // 0x07 gives 7, and the prefix then 0x00 or 0x38 gives 0.
    if (Bytes.size() != 16 || Bytes.substr(0, 15) != std::string_view(kAdditStPicPrefix, 15)) return 0;
    const auto n = static_cast<uint8_t>(Bytes[15]);
    return n >= 1 && n <= kAdditStPicCount ? n : 0;
}

TBytes AdditStPicOf(int N) {
    if (N < 1 || N > kAdditStPicCount) return {};
    // For every n from 1 to 55, AdditStPicNumOf(AdditStPicOf(n)) gives back n.
    TBytes out(kAdditStPicPrefix, 15);
    out.push_back(static_cast<char>(N));
    return out;
}

void ParseTranspOptions(std::string_view Data, TTranspOptions& Options) {
    // Fewer than 4 octets cannot hold both the flags and the count, so nothing is set and
    // OptionsArray keeps its entries.
    if (Data.size() < 4) return;
    Options.SettingsFlags = ReadWord(Data, 2);
    const uint16_t count = ReadWord(Data, 2);
    // count is only the announced number; fewer entries may follow.
    for (uint32_t i = 0; i < count; ++i) {
        if (Data.empty()) break;  // every further entry would be empty and add nothing
        // Each entry is a word length followed by that many octets. Cutting it out with ReadView
        // keeps the reads inside an entry from running into the next one.
        const uint16_t entryLen = ReadWord(Data, 2);
        std::string_view entry = ReadView(Data, entryLen);
        // A zero-length entry adds no option but still uses one of the count iterations.
        if (entry.empty()) continue;
        TTranspOption& opt = Options.OptionsArray.emplace_back();
        // The layout is 2 + 1 + 4 octets, a name length and name, then a value length and value. A
        // short entry yields 0 or empty fields under the reader contract.
        opt.OptID = ReadWord(entry, 2);
        opt.OptType = ReadByte(entry, 1);
        opt.OptFlags = ReadDWord(entry, 4);
        const uint16_t nameLen = ReadWord(entry, 2);
        opt.OptName = ReadUtf8(entry, nameLen);
        const uint16_t valueLen = ReadWord(entry, 2);
        opt.OptValue = ReadUtf8(entry, valueLen);
    }
}

// Entries are gathered in their own buffer because the count at the front is known only after the
// skips.
TBytes BuildTranspOptions(const TTranspOptions& Options) {
    TBytes entries;
    uint16_t written = 0;
    for (const TTranspOption& opt : Options.OptionsArray) {
        if (written == UINT16_MAX) break;  // the count field cannot announce more
        const std::string value = Utf16ToUtf8(opt.OptValue);
        // The value is measured in UTF-8 octets, not UTF-16 units, and checked before the entry is
        // built.
        if (value.size() > UINT16_MAX) continue;
        TBytes entry;
        entry.reserve(11 + value.size());
        AppendWord(entry, opt.OptID);
        entry.push_back(static_cast<char>(opt.OptType));
        AppendDWord(entry, opt.OptFlags);
        AppendWord(entry, 0);  // the name is never sent
        AppendWord(entry, static_cast<uint16_t>(value.size()));
        entry.append(value);
        // An entry is 11 fixed octets plus the value, so this drops values of 65525 to 65535
        // octets that passed the earlier check.
        if (entry.size() > UINT16_MAX) continue;
        AppendWord(entries, static_cast<uint16_t>(entry.size()));
        entries.append(entry);
        ++written;
    }
    TBytes out;
    out.reserve(4 + entries.size());
    AppendWord(out, Options.SettingsFlags);
    // Example: for three options where the second value is 70000 octets, the count written is 2.
    AppendWord(out, written);
    out.append(entries);
    return out;
}

// ---- password functions ----------------------------------------------------

namespace {
// MakePassHash appends it after the account, and EncodePass puts it around the inner Base64.
// DecodePass uses only its length, 9 octets, and never its content.
constexpr std::string_view kSalt = "TARNEVILO";

// Widens each octet to one UTF-16 unit, which is enough here because Base64 output is ASCII.
std::u16string AsciiToText(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// The octets of ASCII text; characters outside ASCII cannot occur in Base64
// and become 0xFF, which stops the decoder there.
std::string TextToAscii(std::u16string_view s) {
    std::string out(s.size(), '\0');
    std::transform(s.begin(), s.end(), out.begin(),
                   [](char16_t c) { return c < 0x80 ? static_cast<char>(c) : '\xFF'; });
    return out;
}
}  // namespace

TBytes MakePassHash(std::u16string_view Account, std::u16string_view Password) {
    // Lower-casing first makes accounts that differ only in case hash alike. An exception thrown
    // by LocaleLowerCase passes out of this function.
    TBytes data = Utf16ToUtf8(LocaleLowerCase(Account));
    data.append(kSalt);
    data.append(Utf16ToUtf8(Password));
    return MD5Raw(data);
}

std::u16string EncodePass(std::u16string_view Password) {
    std::string inner(kSalt);
    // Example: the password "ab" gives the inner "YWI=", so the outer Base64 encodes
    // "TARNEVILOYWI=TARNEVILO".
    inner.append(sys::Base64Encode(Utf16ToUtf8(Password)));
    inner.append(kSalt);
    return AsciiToText(sys::Base64Encode(inner));
}

std::u16string DecodePass(std::u16string_view Enc) {
    const std::string outer = sys::Base64Decode(TextToAscii(Enc));
    // The salts' contents are never checked; only 9 octets are dropped from each end.
    if (outer.size() < 2 * kSalt.size()) return {};
    // Example: the 22-octet outer "TARNEVILOYWI=TARNEVILO" keeps "YWI=" from offset 9, which
    // decodes to "ab".
    const std::string_view middle = std::string_view(outer).substr(kSalt.size(), outer.size() - 2 * kSalt.size());
    return Utf8ToUtf16(sys::Base64Decode(middle));
}

}  // namespace kavro
