// Masking passwords in the copy of a packet handed to the logger.
#include "core/logger/log_mask.h"

#include <span>

#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_elements.h"

namespace kavro {

namespace {
constexpr size_t kTldHeadLen = 8;  // dword type + dword length
}

TBytes MaskSecretsForLog(uint16_t BexType, uint16_t BexSub, std::string_view Body) {
    // Most subtypes carry no password: their bodies are copied without a walk.
    if (!HasSecretTLD(BexType, BexSub)) return TBytes(Body);
    const std::span<const TElement> elements = ElementsOf(BexType, BexSub);
    TBytes out;
    out.reserve(Body.size());
    std::string_view rest = Body;
    while (!rest.empty()) {
        if (rest.size() < kTldHeadLen) {  // a partial head: no value follows it
            out.append(rest);
            break;
        }
        const std::string_view element = rest;
        uint32_t type = 0;
        uint32_t len = 0;
        NextTLD(rest, type, len);
        const TElement* known = FindElement(elements, type);
        if (!known || !known->Secret) {
            const std::string_view value = ReadView(rest, len);
            out.append(element.substr(0, kTldHeadLen + value.size()));
            continue;
        }
        if (len > rest.size()) {  // truncated password: keep the head, drop the rest
            out.append(element.substr(0, kTldHeadLen));
            break;
        }
        Skip(rest, len);
        AppendTLD(out, type, kLogMaskedValue);
    }
    return out;
}

TBytes PacketForLog(const TKavroHeader& Header) {
    TKavroHeader copy;
    copy.KavroID = Header.KavroID;
    copy.Seq = Header.Seq;
    copy.BexType = Header.BexType;
    copy.BexSub = Header.BexSub;
    copy.ReqID = Header.ReqID;
    copy.Data = MaskSecretsForLog(Header.BexType, Header.BexSub, Header.Data);
    copy.DataLen = static_cast<uint32_t>(copy.Data.size());
    return PackPacket(copy);
}

}  // namespace kavro
