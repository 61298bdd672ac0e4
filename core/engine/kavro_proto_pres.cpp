// TKavroClient: the presence family (placeholder bodies; being written).
#include "core/engine/u_kavro_proto.h"

namespace kavro {

void TKavroClient::SetCapsAndClient() {}
void TKavroClient::UpdateStatus() {}
void TKavroClient::ActivatePresence() {}
void TKavroClient::RequestPresenceInfo(uint32_t) {}
void TKavroClient::RequestMailUrl(uint32_t) {}
void TKavroClient::HandleBexPRES(const TKavroHeader&) {}

}  // namespace kavro
