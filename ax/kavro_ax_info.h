// The records of kavro_ax as automation values, both ways:
// - events carry their records as variant arrays (VT_ARRAY | VT_VARIANT,
//   one element per field in the record's order, lower bound 0);
// - methods called through IDispatch take their records as a VT_RECORD of
//   the record's own GUID, as an object with the fields as named properties
//   (a script object), or as an array of the fields by position (a script
//   array); VT_BYREF variants are followed.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ax/KavroAX_TLB.h"
#include "core/model/u_cl_const.h"
#include "core/wire/u_im_types.h"

namespace kavro::ax {

// ---- events ------------------------------------------------------------------------

// A VARIANT that frees what it holds when it goes.
class TVariant {
public:
    TVariant() { VariantInit(&V); }
    ~TVariant() { VariantClear(&V); }
    TVariant(const TVariant&) = delete;
    TVariant& operator=(const TVariant&) = delete;
    VARIANT V;
};

// The event arguments (the whole VARIANT is filled; throws std::bad_alloc).
// OfflineDT is DateTimeToUnixSec of the engine's (local) date-time: 0 for
// no date, and 1 for a date less than a second from 1970-01-01 00:00.
void MsgReceivedArgs(const TKavroMsg& Msg, VARIANT& Out);
void MsgAckArgs(const TKavroMsg& Msg, VARIANT& Out);
// AuthType 1 (request: 5 fields with ReasonText), 2 (reply: with ReplyCode)
// or 3 (revoke).
void AuthMsgArgs(const TKavroAuthMsg& Auth, VARIANT& Out);

// ---- method arguments --------------------------------------------------------------

enum class TFieldKind { Bstr, UInt, UI2, Bool };
struct TFieldDesc {
    const wchar_t* Name;
    TFieldKind Kind;
    size_t Offset;
};
struct TRecordDesc {
    const GUID* Guid;
    size_t Size;
    const TFieldDesc* Fields;
    size_t Count;
};

extern const TRecordDesc kLoginInfoDesc, kClientInfoDesc, kStatusInfoDesc, kSendMsgInfoDesc, kMsgAckDesc,
    kSendAuthReqDesc, kSendAuthReplyDesc, kSendAuthRevokeDesc;

// Strings made while reading arguments; freed when the call is over.
class TBstrPool {
public:
    TBstrPool() = default;
    ~TBstrPool();
    TBstrPool(const TBstrPool&) = delete;
    TBstrPool& operator=(const TBstrPool&) = delete;
    BSTR Keep(BSTR S);

private:
    std::vector<BSTR> FStrings;
};

// Fills the record Out (Desc.Size bytes, zeroed first) from an argument.
// Fields a script object or array leaves out stay zero (empty). S_OK, or
// DISP_E_TYPEMISMATCH for an argument of another kind, a record of another
// GUID or a field that cannot be converted.
HRESULT ReadRecordArg(const VARIANT& Arg, const TRecordDesc& Desc, void* Out, TBstrPool& Pool);

}  // namespace kavro::ax
