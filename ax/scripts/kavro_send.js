// kavro_ax from JScript: logs in, sends one message and logs off.
//
//   set KAVRO_PASSWORD=...
//   cscript //nologo kavro_send.js HOST PORT ACCOUNT TO TEXT
//
// The password comes from the environment, never from the command line.
// Prints one line, "JScript login=L send=S logoff=O", with the results of
// the three calls (0 accepted, 1 refused).
var args = WScript.Arguments;
if (args.length < 5) {
    WScript.Echo("usage: cscript //nologo kavro_send.js HOST PORT ACCOUNT TO TEXT (password in KAVRO_PASSWORD)");
    WScript.Quit(2);
}
var password = new ActiveXObject("WScript.Shell").Environment("PROCESS")("KAVRO_PASSWORD");

var kavro = new ActiveXObject("KavroAX.KavroProto");
// Records are objects with the record's field names; fields left out are
// zero or empty.
var login = kavro.Login(
    {Host: args(0), Port: parseInt(args(1), 10), Account: args(2), Password: password},
    {ClientName: "kavro JScript client", ClientVerMaj: 1, ClientType: 1, ClientLang: 1},
    {Status: 0, StatusName: ""});

// A script receives no events: it tries to send until the session is ready
// (the object accepts the message) or ten seconds have passed. Each call
// first lets the object handle the network work waiting for it; on Windows
// WScript.Sleep does so as well (under wine it is not implemented).
var sent = 1;
var start = new Date().getTime();
while (login == 0 && sent != 0 && new Date().getTime() - start < 10000) {
    try { WScript.Sleep(20); } catch (e) {}
    sent = kavro.SendMsg({Account: args(3), MsgUniqID: 1, MsgText: args(4), AckRequired: true, TranspID: 0});
}
// Logoff ends the session at once and drops what is still queued: the
// object gets half a second to write the message first.
var settle = new Date().getTime();
while (sent == 0 && new Date().getTime() - settle < 500) {
    try { WScript.Sleep(20); } catch (e) {}
    kavro.GetProtoIntfVer();
}
var logoff = kavro.Logoff();
WScript.Echo("JScript login=" + login + " send=" + sent + " logoff=" + logoff);
