/*
 * Turns the engine's records into automation values for events and reads script arguments back
 * into the type library's records for methods. For events, TArrayBuilder fills up to ten VARIANTs
 * in field order, and Finish moves them into a zero-based VT_VARIANT safearray; MsgReceivedArgs,
 * MsgAckArgs and AuthMsgArgs each build one such array. For methods, a static table of name, kind
 * and offset for each record drives ReadRecordArg. It zeroes the record, then copies a VT_RECORD
 * of the matching GUID, reads a dispatch object's properties by name, or reads a variant array by
 * position. Strings made along the way belong to a TBstrPool that frees them when the call is
 * over.
 */
#include "ax/kavro_ax_info.h"

#include <cstring>
#include <new>

#include "core/model/u_cl_const.h"
#include "core/wire/u_im_utils.h"
#include "lib/kavro_convert.h"

namespace kavro::ax {
namespace {

// Builds the elements of one variant array, in field order.
class TArrayBuilder {
public:
    // Copies by length, so embedded null characters survive; an allocation failure throws after
    // Next has counted the slot, and the destructor then clears that slot's null BSTR harmlessly.
    void Bstr(const std::u16string& Text) {
        VARIANT& v = Next();
        v.vt = VT_BSTR;
        v.bstrVal = nullptr;  // the empty string is a null BSTR
        if (!Text.empty()) {
            v.bstrVal =
                SysAllocStringLen(reinterpret_cast<const OLECHAR*>(Text.data()), static_cast<UINT>(Text.size()));
            if (!v.bstrVal) throw std::bad_alloc();
        }
    }
    void Bool(bool B) {
        VARIANT& v = Next();
        v.vt = VT_BOOL;
        v.boolVal = B ? VARIANT_TRUE : VARIANT_FALSE;
    }
    // UI1 and UI2 fields.
    void Small(uint32_t N) {
        VARIANT& v = Next();
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(N);
    }
    // UINT fields: VT_I4 while the value fits, else VT_R8 holding it.
    void UInt(uint32_t N) {
        VARIANT& v = Next();
        if (N <= 0x7FFFFFFFu) {
            v.vt = VT_I4;
            v.lVal = static_cast<LONG>(N);
        } else {
            v.vt = VT_R8;
            v.dblVal = static_cast<double>(N);
        }
    }
    // I8 fields: VT_I4 while the value fits a signed 32-bit integer.
    void I8(int64_t N) {
        VARIANT& v = Next();
        if (N >= INT32_MIN && N <= INT32_MAX) {
            v.vt = VT_I4;
            v.lVal = static_cast<LONG>(N);
        } else {
            v.vt = VT_I8;
            v.llVal = N;
        }
    }
    // Hands the array over as a VT_ARRAY | VT_VARIANT in Out.
    void Finish(VARIANT& Out) {
        // Lower bound 0 and exactly FCount elements; if creation fails, the throw leaves the
        // elements to the destructor, which frees them.
        SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(FCount));
        if (!sa) throw std::bad_alloc();
        VARIANT* data = nullptr;
        SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
        // Moved, not copied: the builder's elements become the array's.
        std::memcpy(static_cast<void*>(data), FItems, FCount * sizeof(VARIANT));
        SafeArrayUnaccessData(sa);
        // Zeroing the count means the destructor will not clear the moved elements, which the
        // array now owns; without it their strings would be freed twice.
        FCount = 0;
        // Out is overwritten, not cleared, so callers must pass a variant that holds nothing to
        // free.
        VariantInit(&Out);
        Out.vt = VT_ARRAY | VT_VARIANT;
        Out.parray = sa;
    }
    TArrayBuilder() = default;
    // Frees the elements that were never handed over, for example when a later Bstr throws part
    // way through a record.
    ~TArrayBuilder() {
        for (size_t i = 0; i < FCount; ++i) VariantClear(&FItems[i]);
    }
    TArrayBuilder(const TArrayBuilder&) = delete;
    TArrayBuilder& operator=(const TArrayBuilder&) = delete;

private:
    // Has no bound check, so each record may add at most ten fields; MsgReceivedArgs adds exactly
    // ten.
    VARIANT& Next() {
        VARIANT& v = FItems[FCount++];
        VariantInit(&v);
        return v;
    }
    VARIANT FItems[10];  // the largest record has 10 fields
    size_t FCount = 0;
};

}  // namespace

// The ten elements follow TRcvdMsgInfo in order, with the text decoded from the message's raw data
// and the offline time given as Unix seconds.
void MsgReceivedArgs(const TKavroMsg& Msg, VARIANT& Out) {
    TArrayBuilder b;
    b.Bstr(Msg.Account);
    b.UInt(Msg.UniqID);
    b.UInt(Msg.MsgType);
    b.Bstr(lib::DecodeMsgText(Msg.Data));
    b.Bool(Msg.AckRequired);
    b.Bool(Msg.OfflineMsg);
    b.I8(DateTimeToUnixSec(Msg.OfflineDT));
    b.Bool(Msg.SystemMsg);
    b.Small(Msg.SysMsgPos);
    b.UInt(Msg.TranspID);
    b.Finish(Out);
}

// Three elements, in TMsgAck's order: Account, MsgUniqID and TranspID.
void MsgAckArgs(const TKavroMsg& Msg, VARIANT& Out) {
    TArrayBuilder b;
    b.Bstr(Msg.Account);
    b.UInt(Msg.UniqID);
    b.UInt(Msg.TranspID);
    b.Finish(Out);
}

// Five elements; the second is ReplyCode for a reply and the text for the other types, which
// matches the field order of TRcvdAuthReply against that of TRcvdAuthReq and TRcvdAuthRevoke.
void AuthMsgArgs(const TKavroAuthMsg& Auth, VARIANT& Out) {
    TArrayBuilder b;
    b.Bstr(Auth.Account);
    if (Auth.AuthType == AUTH_TYPE_REPLY) {
        b.Small(Auth.Code);
    } else {
        b.Bstr(Auth.Text);
    }
    b.Bool(Auth.OfflineAuth);
    b.I8(DateTimeToUnixSec(Auth.OfflineDT));
    b.UInt(Auth.TranspID);
    b.Finish(Out);
}

// ---- method arguments ----------------------------------------------------------------

#define KAVRO_FIELD(Rec, Name, Kind) \
    { L## #Name, TFieldKind::Kind, offsetof(Rec, Name) }
// KAVRO_FIELD turns a field name into a wide literal, such as L"Host", for GetIDsOfNames, along
// with its kind and byte offset; KAVRO_DESC pastes GUID_ onto the record name (GUID_TLoginInfo),
// so each table is tied to the GUID that ReadRecordArg checks.
#define KAVRO_DESC(Rec, Fields) \
    { &GUID_##Rec, sizeof(Rec), Fields, sizeof Fields / sizeof Fields[0] }

namespace {
// Table order is the position a script array uses, and each kind must match the field's width,
// because StoreField writes 8 bytes on 64-bit for Bstr (pointer size), 4 for UInt and 2 for UI2.
const TFieldDesc kLoginInfoFields[] = {KAVRO_FIELD(TLoginInfo, Host, Bstr), KAVRO_FIELD(TLoginInfo, Port, UInt),
                                       KAVRO_FIELD(TLoginInfo, Account, Bstr), KAVRO_FIELD(TLoginInfo, Password, Bstr)};
const TFieldDesc kClientInfoFields[] = {
    KAVRO_FIELD(TClientInfo, ClientName, Bstr),    KAVRO_FIELD(TClientInfo, ClientVerMaj, UI2),
    KAVRO_FIELD(TClientInfo, ClientVerMin, UI2),   KAVRO_FIELD(TClientInfo, ClientVerRel, UI2),
    KAVRO_FIELD(TClientInfo, ClientVerBuild, UI2), KAVRO_FIELD(TClientInfo, ClientType, UI2),
    KAVRO_FIELD(TClientInfo, ClientLang, UI2)};
const TFieldDesc kStatusInfoFields[] = {KAVRO_FIELD(TStatusInfo, Status, UInt),
                                        KAVRO_FIELD(TStatusInfo, StatusName, Bstr)};
const TFieldDesc kSendMsgInfoFields[] = {
    KAVRO_FIELD(TSendMsgInfo, Account, Bstr), KAVRO_FIELD(TSendMsgInfo, MsgUniqID, UInt),
    KAVRO_FIELD(TSendMsgInfo, MsgText, Bstr), KAVRO_FIELD(TSendMsgInfo, AckRequired, Bool),
    KAVRO_FIELD(TSendMsgInfo, TranspID, UInt)};
const TFieldDesc kMsgAckFields[] = {KAVRO_FIELD(TMsgAck, Account, Bstr), KAVRO_FIELD(TMsgAck, MsgUniqID, UInt),
                                    KAVRO_FIELD(TMsgAck, TranspID, UInt)};
const TFieldDesc kSendAuthReqFields[] = {KAVRO_FIELD(TSendAuthReq, Account, Bstr),
                                         KAVRO_FIELD(TSendAuthReq, ReasonText, Bstr),
                                         KAVRO_FIELD(TSendAuthReq, TranspID, UInt)};
const TFieldDesc kSendAuthReplyFields[] = {KAVRO_FIELD(TSendAuthReply, Account, Bstr),
                                           KAVRO_FIELD(TSendAuthReply, ReplyCode, UI2),
                                           KAVRO_FIELD(TSendAuthReply, TranspID, UInt)};
const TFieldDesc kSendAuthRevokeFields[] = {KAVRO_FIELD(TSendAuthRevoke, Account, Bstr),
                                            KAVRO_FIELD(TSendAuthRevoke, ReasonText, Bstr),
                                            KAVRO_FIELD(TSendAuthRevoke, TranspID, UInt)};
}  // namespace

// Exported for InvokeMethod, one for each record type a method takes.
const TRecordDesc kLoginInfoDesc = KAVRO_DESC(TLoginInfo, kLoginInfoFields);
const TRecordDesc kClientInfoDesc = KAVRO_DESC(TClientInfo, kClientInfoFields);
const TRecordDesc kStatusInfoDesc = KAVRO_DESC(TStatusInfo, kStatusInfoFields);
const TRecordDesc kSendMsgInfoDesc = KAVRO_DESC(TSendMsgInfo, kSendMsgInfoFields);
const TRecordDesc kMsgAckDesc = KAVRO_DESC(TMsgAck, kMsgAckFields);
const TRecordDesc kSendAuthReqDesc = KAVRO_DESC(TSendAuthReq, kSendAuthReqFields);
const TRecordDesc kSendAuthReplyDesc = KAVRO_DESC(TSendAuthReply, kSendAuthReplyFields);
const TRecordDesc kSendAuthRevokeDesc = KAVRO_DESC(TSendAuthRevoke, kSendAuthRevokeFields);

#undef KAVRO_FIELD
#undef KAVRO_DESC

// Runs only after the method has used the record, because the record's BSTR fields point at these
// strings.
TBstrPool::~TBstrPool() {
    for (BSTR s : FStrings) SysFreeString(s);
}

// Takes ownership: if the vector cannot grow, the string is freed here and the exception goes on
// to ReadRecordArg, which reports E_OUTOFMEMORY.
BSTR TBstrPool::Keep(BSTR S) {
    try {
        FStrings.push_back(S);
    } catch (...) {
        SysFreeString(S);
        throw;
    }
    return S;
}

namespace {

// Follows chains of VT_BYREF | VT_VARIANT; a null inner pointer stops the walk at that variant,
// which later fails as a type mismatch.
const VARIANT& Deref(const VARIANT& V) {
    const VARIANT* v = &V;
    while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    return *v;
}

// One field from a script's value; S_OK or DISP_E_TYPEMISMATCH.
HRESULT StoreField(const VARIANT& Value, const TFieldDesc& F, void* Record, TBstrPool& Pool) {
    // Example: a script null for StatusName leaves a null BSTR, which reads as an empty string.
    const VARIANT& v = Deref(Value);
    char* at = static_cast<char*>(Record) + F.Offset;
    if (v.vt == VT_EMPTY || v.vt == VT_NULL) return S_OK;  // stays zero or empty
    TVariant c;
    switch (F.Kind) {
        case TFieldKind::Bstr: {
            // Any value the system can convert is accepted, so a number passed for Account arrives
            // as its text.
            if (FAILED(VariantChangeType(&c.V, const_cast<VARIANT*>(&v), 0, VT_BSTR))) return DISP_E_TYPEMISMATCH;
            // Kept in the pool so the string outlives this function until the call ends.
            const BSTR s = Pool.Keep(c.V.bstrVal);
            c.V.vt = VT_EMPTY;  // the pool owns it now
            std::memcpy(at, &s, sizeof s);
            return S_OK;
        }
        case TFieldKind::UInt:
        case TFieldKind::UI2: {
            // Scripts hold numbers as VT_I4 or VT_R8: accept every value of
            // the field's range, and negative 32-bit values as their bits.
            if (FAILED(VariantChangeType(&c.V, const_cast<VARIANT*>(&v), 0, VT_I8))) return DISP_E_TYPEMISMATCH;
            // Examples for UInt: -1 is stored as 0xFFFFFFFF, 4294967295 (a VT_R8 from a script)
            // also as 0xFFFFFFFF, and 4294967296 or -2147483649 is refused. For UI2: 65535 is
            // accepted, while 65536 or -1 is refused.
            const int64_t n = c.V.llVal;
            if (F.Kind == TFieldKind::UI2) {
                if (n < 0 || n > 0xFFFF) return DISP_E_TYPEMISMATCH;
                const uint16_t w = static_cast<uint16_t>(n);
                std::memcpy(at, &w, sizeof w);
            } else {
                if (n < INT32_MIN || n > 0xFFFFFFFFll) return DISP_E_TYPEMISMATCH;
                const uint32_t d = static_cast<uint32_t>(n);
                std::memcpy(at, &d, sizeof d);
            }
            return S_OK;
        }
        case TFieldKind::Bool: {
            if (FAILED(VariantChangeType(&c.V, const_cast<VARIANT*>(&v), 0, VT_BOOL))) return DISP_E_TYPEMISMATCH;
            // Any nonzero value becomes VARIANT_TRUE, so the field is always exactly -1 or 0.
            const VARIANT_BOOL b = c.V.boolVal ? VARIANT_TRUE : VARIANT_FALSE;
            std::memcpy(at, &b, sizeof b);
            return S_OK;
        }
    }
    // Reached only for a kind outside the four in TFieldKind.
    return DISP_E_TYPEMISMATCH;
}

// A property the object does not name is left at zero; one it names but cannot read fails the
// whole argument, as does a value that does not convert.
HRESULT ReadFromObject(IDispatch* Obj, const TRecordDesc& Desc, void* Out, TBstrPool& Pool) {
    for (size_t i = 0; i < Desc.Count; ++i) {
        const TFieldDesc& f = Desc.Fields[i];
        LPOLESTR name = const_cast<LPOLESTR>(f.Name);
        DISPID id = 0;
        if (FAILED(Obj->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id))) continue;  // left out
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        TVariant value;
        if (FAILED(Obj->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value.V, nullptr,
                               nullptr)))
            return DISP_E_TYPEMISMATCH;
        const HRESULT hr = StoreField(value.V, f, Out, Pool);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Reads by position from the array's own lower bound, so 0-based and 1-based arrays both work.
// Example: a two-element array for TSendMsgInfo fills Account and MsgUniqID, and leaves MsgText
// null, AckRequired false and TranspID 0; extra elements are ignored.
HRESULT ReadFromArray(SAFEARRAY* Array, const TRecordDesc& Desc, void* Out, TBstrPool& Pool) {
    if (!Array || SafeArrayGetDim(Array) != 1) return DISP_E_TYPEMISMATCH;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(Array, 1, &lo);
    SafeArrayGetUBound(Array, 1, &hi);
    for (size_t i = 0; i < Desc.Count; ++i) {
        const LONG index = lo + static_cast<LONG>(i);
        if (index > hi) break;  // the rest is left out
        TVariant value;
        // The element is copied into value, which frees its copy; StoreField has already moved any
        // string it needs into the pool.
        if (FAILED(SafeArrayGetElement(Array, const_cast<LONG*>(&index), &value.V))) return DISP_E_TYPEMISMATCH;
        const HRESULT hr = StoreField(value.V, Desc.Fields[i], Out, Pool);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace

// Zeroing first makes every left-out field zero or empty. On failure the record may be partly
// filled, but any strings in it stay with the pool.
HRESULT ReadRecordArg(const VARIANT& Arg, const TRecordDesc& Desc, void* Out, TBstrPool& Pool) {
    std::memset(Out, 0, Desc.Size);
    const VARIANT& v = Deref(Arg);
    try {
        switch (v.vt) {
            case VT_RECORD:
            case VT_RECORD | VT_BYREF: {
                IRecordInfo* info = v.pRecInfo;
                GUID guid{};
                // A record of another type, for example a TStatusInfo passed where TSendMsgInfo is
                // expected, is refused by its GUID before any bytes are copied.
                if (!info || !v.pvRecord || FAILED(info->GetGuid(&guid)) || !IsEqualGUID(guid, *Desc.Guid))
                    return DISP_E_TYPEMISMATCH;
                // The caller's record in the type library's layout; its
                // strings stay the caller's for the duration of the call.
                std::memcpy(Out, v.pvRecord, Desc.Size);
                return S_OK;
            }
            case VT_DISPATCH:
                if (!v.pdispVal) return DISP_E_TYPEMISMATCH;
                return ReadFromObject(v.pdispVal, Desc, Out, Pool);
            case VT_DISPATCH | VT_BYREF:
                if (!v.ppdispVal || !*v.ppdispVal) return DISP_E_TYPEMISMATCH;
                return ReadFromObject(*v.ppdispVal, Desc, Out, Pool);
            case VT_ARRAY | VT_VARIANT: return ReadFromArray(v.parray, Desc, Out, Pool);
            case VT_ARRAY | VT_VARIANT | VT_BYREF:
                return ReadFromArray(v.pparray ? *v.pparray : nullptr, Desc, Out, Pool);
            default: return DISP_E_TYPEMISMATCH;
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace kavro::ax
