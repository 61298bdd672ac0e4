// The type library embedded in kavro_ax, read through ITypeLib and
// ITypeInfo as object browsers and early-binding clients read it: names,
// GUIDs, dispids, vtable slots, result and parameter types, help strings,
// the coclass with its default source, and every record's fields with
// their offsets and sizes (4-byte packing).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ax/ax_client.h"

namespace kavro::test {
namespace {

// Returns the name of member Id, or of the type itself with the default MEMBERID_NIL, and
// optionally stores its help string in Help. A null name or doc becomes an empty string; the BSTRs
// are freed after copying.
std::wstring Name(ITypeInfo* Info, MEMBERID Id = MEMBERID_NIL, std::wstring* Help = nullptr) {
    BSTR name = nullptr, doc = nullptr;
    Info->GetDocumentation(Id, &name, &doc, nullptr, nullptr);
    std::wstring out = name ? name : L"";
    if (Help) *Help = doc ? doc : L"";
    SysFreeString(name);
    SysFreeString(doc);
    return out;
}

// Releases what it holds.
struct TInfo {
    // Owned type info; it is set by Load or LoadRef even when GetTypeAttr then fails, so the
    // destructor still releases it.
    ITypeInfo* P = nullptr;
    TYPEATTR* Attr = nullptr;
    // Attr is released before P because ReleaseTypeAttr is called through P, which must still be
    // alive.
    ~TInfo() {
        if (Attr) P->ReleaseTypeAttr(Attr);
        if (P) P->Release();
    }
    // Looks the type up by GUID in the library AxTypeLib returns; true only when both the type
    // info and its attributes were obtained.
    bool Load(const GUID& Guid) {
        if (FAILED(AxTypeLib()->GetTypeInfoOfGuid(Guid, &P))) return false;
        return SUCCEEDED(P->GetTypeAttr(&Attr));
    }
    // Follows an HREFTYPE from From (a base, implemented interface or parameter type) and loads
    // its attributes.
    bool LoadRef(ITypeInfo* From, HREFTYPE Ref) {
        if (FAILED(From->GetRefTypeInfo(Ref, &P))) return false;
        return SUCCEEDED(P->GetTypeAttr(&Attr));
    }
};

// The GUID of a VT_USERDEFINED type.
GUID UserTypeGuid(ITypeInfo* Info, const TYPEDESC& Desc) {
    // Short-circuit: the reference is resolved only for VT_USERDEFINED. Any other type, or a
    // failed lookup, yields GUID_NULL, which then fails the callers' comparison with a real record
    // GUID. The GUID is returned by value, so it is copied before ~TInfo releases Attr.
    TInfo ref;
    if (Desc.vt != VT_USERDEFINED || !ref.LoadRef(Info, Desc.hreftype)) return GUID_NULL;
    return ref.Attr->guid;
}

TEST(AxTypeLib, Library) {
    ITypeLib* lib = AxTypeLib();
    ASSERT_NE(lib, nullptr);
    TLIBATTR* attr = nullptr;
    // SYS_WIN32 implies 4-byte pointers, which every vtable offset and record offset below relies
    // on.
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, ax::LIBID_KavroAX));
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->syskind, SYS_WIN32);
    lib->ReleaseTLibAttr(attr);
    BSTR name = nullptr, help = nullptr;
    // Index -1 asks ITypeLib for the library's own documentation rather than that of one of its
    // types.
    ASSERT_EQ(lib->GetDocumentation(-1, &name, nullptr, nullptr, &help), S_OK);
    EXPECT_STREQ(name, L"KavroAX");
    EXPECT_EQ(help, nullptr);  // no help file
    SysFreeString(name);
    SysFreeString(help);
    EXPECT_EQ(lib->GetTypeInfoCount(), 15u);  // 12 records, 2 interfaces, 1 class
}

// One expected vtable entry: Params is empty for a method without arguments, and each pair gives
// the parameter name and the GUID its record type must resolve to.
struct TMethod {
    const wchar_t* Name;
    MEMBERID Id;
    VARTYPE Result;
    std::vector<std::pair<const wchar_t*, const GUID*>> Params;  // name, record GUID
};

TEST(AxTypeLib, DualInterfaceIKavroProto) {
    TInfo disp;
    ASSERT_TRUE(disp.Load(ax::IID_IKavroProto));
    std::wstring help;
    EXPECT_EQ(Name(disp.P, MEMBERID_NIL, &help), L"IKavroProto");
    EXPECT_EQ(help, L"Dispatch interface for KavroProto Object");
    EXPECT_EQ(disp.Attr->typekind, TKIND_DISPATCH);
    const WORD flags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
    // Only these two bits are checked on the dispatch side; other flags may be present.
    EXPECT_EQ(disp.Attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE),
              TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE);

    // The table side: derived from IDispatch, nine methods after its seven
    // slots, stdcall, results returned directly.
    HREFTYPE ref = 0;
    // For a dual dispinterface, impl type index -1 yields the TKIND_INTERFACE description of its
    // vtable side.
    ASSERT_EQ(disp.P->GetRefTypeOfImplType(-1, &ref), S_OK);
    TInfo vt;
    ASSERT_TRUE(vt.LoadRef(disp.P, ref));
    EXPECT_EQ(vt.Attr->typekind, TKIND_INTERFACE);
    // The vtable side must carry all three flags, including FOLEAUTOMATION.
    EXPECT_EQ(vt.Attr->wTypeFlags & flags, flags);
    // Both sides of a dual interface share one IID.
    EXPECT_TRUE(IsEqualGUID(vt.Attr->guid, ax::IID_IKavroProto));
    EXPECT_EQ(vt.Attr->cFuncs, 9);
    // IDispatch's 7 slots plus 9 methods give 16 entries of 4 bytes each, so 64.
    EXPECT_EQ(vt.Attr->cbSizeVft, 16 * 4);
    // Asserted so that index 0 below is the only base, which must be IDispatch.
    ASSERT_EQ(vt.Attr->cImplTypes, 1);
    HREFTYPE baseRef = 0;
    ASSERT_EQ(vt.P->GetRefTypeOfImplType(0, &baseRef), S_OK);
    TInfo base;
    ASSERT_TRUE(base.LoadRef(vt.P, baseRef));
    EXPECT_TRUE(IsEqualGUID(base.Attr->guid, IID_IDispatch));

    // Ordered by slot: entry i must match GetFuncDesc(i), with dispids running consecutively from
    // 201 to 209.
    const TMethod methods[] = {
        {L"GetProtoIntfVer", 201, VT_UINT, {}},
        {L"Login",
         202,
         VT_INT,
         {{L"LoginInfo", &ax::GUID_TLoginInfo},
          {L"ClientInfo", &ax::GUID_TClientInfo},
          {L"StatusInfo", &ax::GUID_TStatusInfo}}},
        {L"Logoff", 203, VT_INT, {}},
        {L"ChangeStatus", 204, VT_INT, {{L"StatusInfo", &ax::GUID_TStatusInfo}}},
        {L"SendMsg", 205, VT_INT, {{L"SendMsgInfo", &ax::GUID_TSendMsgInfo}}},
        {L"SendMsgAck", 206, VT_INT, {{L"MsgAck", &ax::GUID_TMsgAck}}},
        {L"SendAuthReq", 207, VT_INT, {{L"AuthReq", &ax::GUID_TSendAuthReq}}},
        {L"SendAuthReply", 208, VT_INT, {{L"AuthReply", &ax::GUID_TSendAuthReply}}},
        {L"SendAuthRevoke", 209, VT_INT, {{L"AuthRevoke", &ax::GUID_TSendAuthRevoke}}},
    };
    // If fewer than nine functions exist, GetFuncDesc fails and the ASSERT stops the test.
    for (UINT i = 0; i < 9; ++i) {
        const TMethod& m = methods[i];
        SCOPED_TRACE(testing::Message() << "slot " << 7 + i);
        FUNCDESC* f = nullptr;
        ASSERT_EQ(vt.P->GetFuncDesc(i, &f), S_OK);
        EXPECT_EQ(Name(vt.P, f->memid), m.Name);
        EXPECT_EQ(f->memid, m.Id);
        // Slot offset for i=0 is 7*4=28, and for i=8 it is 15*4=60, whose 4 bytes end exactly at
        // cbSizeVft.
        EXPECT_EQ(f->oVft, static_cast<SHORT>((7 + i) * 4));
        EXPECT_EQ(f->callconv, CC_STDCALL);
        EXPECT_EQ(f->funckind, FUNC_PUREVIRTUAL);
        EXPECT_EQ(f->elemdescFunc.tdesc.vt, m.Result);
        ASSERT_EQ(f->cParams, static_cast<SHORT>(m.Params.size()));
        // The method name plus up to three parameters (Login has three) fit in four entries;
        // unused entries stay null.
        BSTR names[4] = {};
        UINT got = 0;
        vt.P->GetNames(f->memid, names, 4, &got);
        // GetNames returns the method name first, so Login gives 1+3=4 and GetProtoIntfVer gives
        // 1.
        ASSERT_EQ(got, 1 + m.Params.size());
        for (size_t p = 0; p < m.Params.size(); ++p) {
            EXPECT_STREQ(names[1 + p], m.Params[p].first);
            const ELEMDESC& e = f->lprgelemdescParam[p];
            EXPECT_EQ(e.tdesc.vt, VT_USERDEFINED);  // by value
            EXPECT_TRUE(IsEqualGUID(UserTypeGuid(vt.P, e.tdesc), *m.Params[p].second));
            // Only the FIN bit is tested; other parameter flags may also be set.
            EXPECT_TRUE(e.paramdesc.wParamFlags & PARAMFLAG_FIN);
        }
        // Freeing all four entries is harmless for those left null, since SysFreeString ignores
        // null.
        for (BSTR& n : names) SysFreeString(n);
        vt.P->ReleaseFuncDesc(f);
    }

    // Names to dispids through the dispatch side, as clients ask.
    LPOLESTR name = const_cast<LPOLESTR>(L"SendAuthRevoke");
    MEMBERID id = 0;
    // The dispatch side must map the name to the same dispid the vtable side carries.
    ASSERT_EQ(disp.P->GetIDsOfNames(&name, 1, &id), S_OK);
    EXPECT_EQ(id, 209);
}

TEST(AxTypeLib, EventInterface) {
    TInfo ev;
    ASSERT_TRUE(ev.Load(ax::DIID_IKavroProtoEvents));
    std::wstring help;
    EXPECT_EQ(Name(ev.P, MEMBERID_NIL, &help), L"IKavroProtoEvents");
    EXPECT_EQ(help, L"Events interface for KavroProto Object");
    EXPECT_EQ(ev.Attr->typekind, TKIND_DISPATCH);
    // Not dual, so it has no vtable side; events are called only through IDispatch::Invoke.
    EXPECT_EQ(ev.Attr->wTypeFlags & TYPEFLAG_FDUAL, 0);
    struct TEvent {
        const wchar_t* Name;
        VARTYPE Result;
        VARTYPE Param;  // VT_EMPTY: none
        const GUID* Record;
    };
    const TEvent events[] = {
        {L"GetProtoIntfVer", VT_UINT, VT_EMPTY, nullptr},
        {L"ConnectionFailed", VT_HRESULT, VT_EMPTY, nullptr},
        {L"LoginSuccess", VT_HRESULT, VT_EMPTY, nullptr},
        {L"LoginFailed", VT_HRESULT, VT_UI2, nullptr},
        {L"ServerBye", VT_HRESULT, VT_UI2, nullptr},
        {L"MsgReceived", VT_HRESULT, VT_USERDEFINED, &ax::GUID_TRcvdMsgInfo},
        {L"MsgAckRcvd", VT_HRESULT, VT_USERDEFINED, &ax::GUID_TMsgAck},
        {L"AuthReqRcvd", VT_HRESULT, VT_USERDEFINED, &ax::GUID_TRcvdAuthReq},
        {L"AuthReplyRcvd", VT_HRESULT, VT_USERDEFINED, &ax::GUID_TRcvdAuthReply},
        {L"AuthRevokeRcvd", VT_HRESULT, VT_USERDEFINED, &ax::GUID_TRcvdAuthRevoke},
    };
    // Dispatch methods may be listed after IDispatch's own: find by dispid.
    int seen = 0;
    // Every function is walked and only dispids 201 to 210 are checked. An event at dispid 201 is
    // events[0] and one at 210 is events[9].
    for (UINT i = 0; i < ev.Attr->cFuncs; ++i) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(ev.P->GetFuncDesc(i, &f), S_OK);
        if (f->memid >= 201 && f->memid <= 210) {
            const TEvent& e = events[f->memid - 201];
            SCOPED_TRACE(testing::Message() << "dispid " << f->memid);
            ++seen;
            EXPECT_EQ(Name(ev.P, f->memid), e.Name);
            EXPECT_EQ(f->funckind, FUNC_DISPATCH);
            EXPECT_EQ(f->elemdescFunc.tdesc.vt, e.Result);
            // VT_EMPTY in the table means no parameters; every other event takes exactly one.
            EXPECT_EQ(f->cParams, e.Param == VT_EMPTY ? 0 : 1);
            if (f->cParams == 1) {
                EXPECT_EQ(f->lprgelemdescParam[0].tdesc.vt, e.Param);
                // The VT_UI2 events have no record, so their GUID check is skipped.
                if (e.Record) {
                    EXPECT_TRUE(IsEqualGUID(UserTypeGuid(ev.P, f->lprgelemdescParam[0].tdesc), *e.Record));
                }
            }
        }
        // Released for every function, including those outside the checked dispid range.
        ev.P->ReleaseFuncDesc(f);
    }
    // Counts matches in range, so ten events must have been found among the functions.
    EXPECT_EQ(seen, 10);
}

TEST(AxTypeLib, ClassWithDefaultSource) {
    TInfo cls;
    ASSERT_TRUE(cls.Load(ax::CLSID_KavroProto));
    std::wstring help;
    EXPECT_EQ(Name(cls.P, MEMBERID_NIL, &help), L"KavroProto");
    EXPECT_EQ(help, L"KavroProto Object");
    EXPECT_EQ(cls.Attr->typekind, TKIND_COCLASS);
    // FCANCREATE marks the class as creatable by clients.
    EXPECT_TRUE(cls.Attr->wTypeFlags & TYPEFLAG_FCANCREATE);
    // Index 0 must be the dual interface as default, and index 1 the events interface as default
    // source. The flags are compared exactly, so no other impl flags are allowed.
    ASSERT_EQ(cls.Attr->cImplTypes, 2);
    const struct {
        const GUID* Iid;
        INT Flags;
    } impl[] = {{&ax::IID_IKavroProto, IMPLTYPEFLAG_FDEFAULT},
                {&ax::DIID_IKavroProtoEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
    for (UINT i = 0; i < 2; ++i) {
        INT flags = 0;
        ASSERT_EQ(cls.P->GetImplTypeFlags(i, &flags), S_OK);
        EXPECT_EQ(flags, impl[i].Flags);
        HREFTYPE ref = 0;
        ASSERT_EQ(cls.P->GetRefTypeOfImplType(i, &ref), S_OK);
        TInfo t;
        ASSERT_TRUE(t.LoadRef(cls.P, ref));
        EXPECT_TRUE(IsEqualGUID(t.Attr->guid, *impl[i].Iid));
    }
}

// Offset is the byte position reported by VARDESC::oInst.
struct TField {
    const wchar_t* Name;
    VARTYPE Type;
    ULONG Offset;
};
// Size is the record's cbSizeInstance; Fields are listed in declaration order.
struct TRecord {
    const wchar_t* Name;
    const GUID* Guid;
    ULONG Size;
    std::vector<TField> Fields;
};

TEST(AxTypeLib, RecordsIn4BytePacking) {
    // Offsets follow 4-byte packing. In TRcvdMsgInfo, the BSTRs and UINTs take 4 bytes and the
    // VARIANT_BOOLs take 2 (16, 18), so OfflineDT lands at 20, not 24, because packing caps its
    // alignment at 4. SysMsgPos sits at 30 and ends at 31, so TranspID is aligned up to 32, giving
    // a size of 36.
    const TRecord records[] = {
        {L"TRcvdMsgInfo",
         &ax::GUID_TRcvdMsgInfo,
         36,
         {{L"Account", VT_BSTR, 0},
          {L"MsgUniqID", VT_UINT, 4},
          {L"MsgType", VT_UINT, 8},
          {L"MsgText", VT_BSTR, 12},
          {L"AckRequired", VT_BOOL, 16},
          {L"IsOfflineMsg", VT_BOOL, 18},
          {L"OfflineDT", VT_I8, 20},
          {L"IsSystemMsg", VT_BOOL, 28},
          {L"SysMsgPos", VT_UI1, 30},
          {L"TranspID", VT_UINT, 32}}},
        {L"TMsgAck",
         &ax::GUID_TMsgAck,
         12,
         {{L"Account", VT_BSTR, 0}, {L"MsgUniqID", VT_UINT, 4}, {L"TranspID", VT_UINT, 8}}},
        {L"TRcvdAuthReq",
         &ax::GUID_TRcvdAuthReq,
         24,
         {{L"Account", VT_BSTR, 0},
          {L"ReasonText", VT_BSTR, 4},
          {L"IsOfflineMsg", VT_BOOL, 8},
          {L"OfflineDT", VT_I8, 12},
          {L"TranspID", VT_UINT, 20}}},
        {L"TRcvdAuthReply",
         &ax::GUID_TRcvdAuthReply,
         20,
         {{L"Account", VT_BSTR, 0},
          {L"ReplyCode", VT_UI2, 4},
          {L"IsOfflineMsg", VT_BOOL, 6},
          {L"OfflineDT", VT_I8, 8},
          {L"TranspID", VT_UINT, 16}}},
        {L"TRcvdAuthRevoke",
         &ax::GUID_TRcvdAuthRevoke,
         24,
         {{L"Account", VT_BSTR, 0},
          {L"ReasonText", VT_BSTR, 4},
          {L"IsOfflineMsg", VT_BOOL, 8},
          {L"OfflineDT", VT_I8, 12},
          {L"TranspID", VT_UINT, 20}}},
        {L"TLoginInfo",
         &ax::GUID_TLoginInfo,
         16,
         {{L"Host", VT_BSTR, 0}, {L"Port", VT_UINT, 4}, {L"Account", VT_BSTR, 8}, {L"Password", VT_BSTR, 12}}},
        {L"TStatusInfo", &ax::GUID_TStatusInfo, 8, {{L"Status", VT_UINT, 0}, {L"StatusName", VT_BSTR, 4}}},
        {L"TClientInfo",
         &ax::GUID_TClientInfo,
         16,
         {{L"ClientName", VT_BSTR, 0},
          {L"ClientVerMaj", VT_UI2, 4},
          {L"ClientVerMin", VT_UI2, 6},
          {L"ClientVerRel", VT_UI2, 8},
          {L"ClientVerBuild", VT_UI2, 10},
          {L"ClientType", VT_UI2, 12},
          {L"ClientLang", VT_UI2, 14}}},
        {L"TSendMsgInfo",
         &ax::GUID_TSendMsgInfo,
         20,
         {{L"Account", VT_BSTR, 0},
          {L"MsgUniqID", VT_UINT, 4},
          {L"MsgText", VT_BSTR, 8},
          {L"AckRequired", VT_BOOL, 12},
          {L"TranspID", VT_UINT, 16}}},
        {L"TSendAuthReq",
         &ax::GUID_TSendAuthReq,
         12,
         {{L"Account", VT_BSTR, 0}, {L"ReasonText", VT_BSTR, 4}, {L"TranspID", VT_UINT, 8}}},
        {L"TSendAuthReply",
         &ax::GUID_TSendAuthReply,
         12,
         {{L"Account", VT_BSTR, 0}, {L"ReplyCode", VT_UI2, 4}, {L"TranspID", VT_UINT, 8}}},
        {L"TSendAuthRevoke",
         &ax::GUID_TSendAuthRevoke,
         12,
         {{L"Account", VT_BSTR, 0}, {L"ReasonText", VT_BSTR, 4}, {L"TranspID", VT_UINT, 8}}},
    };
    for (const TRecord& r : records) {
        // Narrows each wide character to a char for the trace, which keeps these ASCII names
        // readable.
        SCOPED_TRACE(testing::Message() << std::string(r.Name, r.Name + wcslen(r.Name)));
        TInfo info;
        ASSERT_TRUE(info.Load(*r.Guid));
        EXPECT_EQ(Name(info.P), r.Name);
        EXPECT_EQ(info.Attr->typekind, TKIND_RECORD);
        EXPECT_EQ(info.Attr->cbSizeInstance, r.Size);
        // Even records with a VT_I8 field report alignment 4 under this packing.
        EXPECT_EQ(info.Attr->cbAlignment, 4);
        // Asserted so the field loop never indexes past r.Fields.
        ASSERT_EQ(info.Attr->cVars, r.Fields.size());
        for (UINT i = 0; i < info.Attr->cVars; ++i) {
            VARDESC* v = nullptr;
            ASSERT_EQ(info.P->GetVarDesc(i, &v), S_OK);
            // Each field's name is looked up through its VARDESC memid.
            EXPECT_EQ(Name(info.P, v->memid), r.Fields[i].Name);
            EXPECT_EQ(v->elemdescVar.tdesc.vt, r.Fields[i].Type);
            EXPECT_EQ(v->varkind, VAR_PERINSTANCE);
            EXPECT_EQ(v->oInst, r.Fields[i].Offset) << "field " << i;
            info.P->ReleaseVarDesc(v);
        }
        // What a record-aware client builds from it has the same size.
        IRecordInfo* rec = nullptr;
        // GetRecordInfoFromTypeInfo builds the IRecordInfo a client would use to marshal the
        // record; its size must equal cbSizeInstance.
        ASSERT_EQ(GetRecordInfoFromTypeInfo(info.P, &rec), S_OK);
        ULONG size = 0;
        rec->GetSize(&size);
        EXPECT_EQ(size, r.Size);
        rec->Release();
    }
}

}  // namespace
}  // namespace kavro::test
