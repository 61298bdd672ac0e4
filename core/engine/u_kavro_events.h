// Types of the engine's events. Each event is a public std::function member
// of TKavroClient, raised only when assigned, synchronously on the engine's
// thread. Notify events carry the engine itself; every other event carries
// only its data. Records and byte strings passed to a handler belong to the
// engine and are valid only during the call: a handler that keeps one copies
// it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/wire/u_im_types.h"
#include "core/wire/u_kavro_const.h"

namespace kavro {

class TKavroClient;

// Something happened that needs no data (logged in, contact list received,
// a family's parameters arrived, ...).
using TNotifyEvent = std::function<void(TKavroClient& Sender)>;

// A failed connection or login, or the server's bye. ErrCode 0 with an empty
// ErrText is a connection that closed or failed to open.
using TOnErrorCode = std::function<void(uint32_t ErrCode, const std::u16string& ErrText)>;

// The outcome of an account registration.
using TOnRegReply = std::function<void(const TKavroRegReply& RegReply)>;

// The server's hash of the contact list, unchanged.
using TOnVerifyReply = std::function<void(const TBytes& Hash)>;

// A received message, or a delivery report of one we sent.
using TOnMsgRcvd = std::function<void(const TKavroMsg& KavroMsg)>;

// A received notification.
using TOnNotifMsg = std::function<void(const TKavroNotif& KavroNotif)>;

// A contact's presence.
using TOnStatusInfo = std::function<void(const TQorStatusInfo& StatusInfo)>;

// Our own presence information; TranspID names a transport account, 0 the
// Kavro account itself.
using TOnOwnPresInfo = std::function<void(const TOwnPresInfo& OwnPresInfo, uint32_t TranspID)>;

// A public-key request or reply.
using TOnPubKey = std::function<void(const TKavroEncrypt& KavroEncrypt)>;

// A user's details; ReqID is the request id of the reply's header.
using TOnDetailsRcvd = std::function<void(uint32_t ReqID, uint16_t ResCode, const TKavroUser& KavroUser)>;

// A result code of a request that names a transport and a request id
// (details update, avatar set).
using TOnResTpReqCode = std::function<void(uint16_t ResCode, uint32_t TranspID, uint32_t ReqID)>;

// A bare result code (secure-data update).
using TOnResWordCode = std::function<void(uint16_t ResCode)>;

// One user found by a search; TotalCount is the number of results in all.
using TOnSearchReply =
    std::function<void(uint16_t ResCode, const TSearchReply& SearchReply, uint32_t TotalCount, uint32_t TranspID)>;

// A fetched avatar: its hash and the picture's octets.
using TOnAvatarReply = std::function<void(uint16_t ResCode, const TBytes& AvatarHash, const TBytes& AvatarData,
                                          uint32_t TranspID, uint32_t ReqID)>;

// A file-transfer offer, reply or control message.
using TOnFileMsg = std::function<void(const TFileMsg& FileMsg)>;

// A transport account is ready; TranspOpts are the settings it offers.
using TOnTpItemReady = std::function<void(uint32_t TranspID, const TTranspOptions& TranspOpts)>;

// A result or state code of a transport account; ReqID carries its TranspID.
using TOnResReqCode = std::function<void(uint16_t ResCode, uint32_t ReqID)>;

// A notification the server asks us to show for a transport account.
using TOnShowNotif = std::function<void(uint32_t TranspID, const TShowNotifInfo& ShowNotifInfo)>;

// The avatar hash of a transport account.
using TOnTpAvatarHash = std::function<void(uint32_t TranspID, const TBytes& AvatarHash)>;

// A mail notification delivered by a transport.
using TOnMailNotif = std::function<void(uint32_t TranspID, const TMailNotif& MailNotif)>;

// The address of a transport account's mail page.
using TOnMailUrlRcvd = std::function<void(uint32_t TranspID, const std::u16string& MailUrl)>;

}  // namespace kavro
