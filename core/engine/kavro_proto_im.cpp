// TKavroClient: the instant-message family (placeholder bodies; being written).
#include "core/engine/u_kavro_proto.h"

namespace kavro {

void TKavroClient::SendIM(std::u16string_view, std::string_view, uint32_t, uint32_t, bool) {}
void TKavroClient::SendEncryptedIM(std::u16string_view, std::string_view, std::string_view, uint32_t) {}
void TKavroClient::SendIM_Report(std::u16string_view, uint32_t, uint32_t) {}
void TKavroClient::SendNotify(std::u16string_view, uint32_t, uint32_t, uint32_t) {}
void TKavroClient::SendPubKeyRequest(std::u16string_view) {}
void TKavroClient::SendPubKeyReply(const TKavroEncrypt&) {}
void TKavroClient::SendMultiIM(const std::vector<std::u16string>&, std::string_view) {}
void TKavroClient::HandleBexIM(const TKavroHeader&) {}

}  // namespace kavro
