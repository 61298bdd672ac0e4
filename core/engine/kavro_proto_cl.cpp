// TKavroClient: the contact-list family (placeholder bodies; being written).
#include "core/engine/u_kavro_proto.h"

namespace kavro {

void TKavroClient::RequestContactList() {}
void TKavroClient::RequestMD5Verify() {}
void TKavroClient::SendAuthRequest(std::u16string_view, std::u16string_view, uint32_t) {}
void TKavroClient::SendAuthReply(std::u16string_view, bool, uint32_t) {}
void TKavroClient::SendAuthRevoke(std::u16string_view, std::u16string_view, uint32_t) {}
void TKavroClient::HandleBexCL(const TKavroHeader&) {}

}  // namespace kavro
