// TKavroCL: placeholder bodies; the store is being written.
#include "core/model/u_kavro_cl_client.h"

namespace kavro {

TKavroCL::TKavroCL() = default;
TKavroCL::~TKavroCL() = default;
void TKavroCL::ParseContactList(std::string_view) {}
void TKavroCL::GetItemTLDs(TKavroItem&, std::string_view) {}
TBytes TKavroCL::GetContactListBin() { return TBytes(4, '\0'); }
std::string TKavroCL::GetContactListMD5() { return {}; }
TBytes TKavroCL::GetNotesLinksHash() const { return {}; }
TKavroItem* TKavroCL::GetItem(uint32_t) const { return nullptr; }
uint32_t TKavroCL::GetItemTypeCount(uint16_t) const { return 0; }
bool TKavroCL::EnumItems(uint32_t&, uint16_t, TKavroItem*&) const { return false; }
TKavroItem* TKavroCL::GetGroupItem(std::u16string_view, uint32_t) const { return nullptr; }
TKavroItem* TKavroCL::GetContactItem(std::u16string_view, uint32_t) const { return nullptr; }
TKavroItem* TKavroCL::GetTransportItem(std::string_view, std::u16string_view, uint32_t) const { return nullptr; }
TKavroItem* TKavroCL::GetNoteItem(std::u16string_view, uint32_t) const { return nullptr; }
void TKavroCL::Req_AddGroup(uint32_t, std::u16string_view) {}
void TKavroCL::Req_AddContact(uint32_t, uint32_t, std::u16string_view, std::u16string_view, uint8_t) {}
void TKavroCL::Req_AddTransport(uint32_t, std::string_view, std::u16string_view, std::u16string_view) {}
void TKavroCL::Req_AddNote(uint32_t, uint8_t, std::u16string_view, std::u16string_view, int64_t, std::string_view) {}
void TKavroCL::Req_DelItem(uint32_t) {}
void TKavroCL::Req_UpdContact(uint32_t, uint32_t, std::u16string_view, std::u16string_view, uint8_t) {}
void TKavroCL::Req_UpdGroup(uint32_t, uint32_t, std::u16string_view) {}
void TKavroCL::Req_UpdTransport(uint32_t, uint32_t, std::u16string_view) {}
void TKavroCL::Req_UpdNote(uint32_t, uint32_t, uint8_t, std::u16string_view, std::u16string_view, int64_t,
                           std::string_view) {}
void TKavroCL::SrvReply(uint32_t, uint16_t, uint32_t) {}
void TKavroCL::SrvOper(uint16_t, const TKavroItem&) {}
void TKavroCL::AuthMsg(const TKavroAuthMsg&) {}
bool TKavroCL::CheckBusy() { return FBusyOper; }

}  // namespace kavro
