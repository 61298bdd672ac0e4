' kavro_ax from VBScript: logs in, sends one message and logs off.
'
'   set KAVRO_PASSWORD=...
'   cscript //nologo kavro_send.vbs HOST PORT ACCOUNT TO TEXT
'
' The password comes from the environment, never from the command line.
' Prints one line, "VBScript login=L send=S logoff=O", with the results of
' the three calls (0 accepted, 1 refused).
Option Explicit
Dim args, password, kavro, login, sent, started, logoff

' Seconds since Started (Timer counts the seconds since midnight).
Function Elapsed(Started)
  Elapsed = Timer - Started
  If Elapsed < 0 Then Elapsed = Elapsed + 86400
End Function

Set args = WScript.Arguments
If args.Count < 5 Then
  WScript.Echo "usage: cscript //nologo kavro_send.vbs HOST PORT ACCOUNT TO TEXT (password in KAVRO_PASSWORD)"
  WScript.Quit 2
End If
password = CreateObject("WScript.Shell").Environment("PROCESS")("KAVRO_PASSWORD")

Set kavro = CreateObject("KavroAX.KavroProto")
' Records are arrays of the record's fields in their order:
'   TLoginInfo  (Host, Port, Account, Password)
'   TClientInfo (ClientName, ClientVerMaj, ClientVerMin, ClientVerRel,
'                ClientVerBuild, ClientType, ClientLang)
'   TStatusInfo (Status, StatusName)
login = kavro.Login(Array(args(0), CLng(args(1)), args(2), password), _
                    Array("kavro VBScript client", 1, 0, 0, 0, 1, 1), _
                    Array(0, ""))

' A script receives no events: it tries to send until the session is ready
' (the object accepts the message) or ten seconds have passed. Each call
' first lets the object handle the network work waiting for it; on Windows
' WScript.Sleep does so as well (under wine it is not implemented).
sent = 1
started = Timer
Do While login = 0 And sent <> 0 And Elapsed(started) < 10
  On Error Resume Next
  WScript.Sleep 20
  On Error GoTo 0
  ' TSendMsgInfo (Account, MsgUniqID, MsgText, AckRequired, TranspID)
  sent = kavro.SendMsg(Array(args(3), 2, args(4), True, 0))
Loop
' Logoff ends the session at once and drops what is still queued: the
' object gets half a second to write the message first.
started = Timer
Do While sent = 0 And Elapsed(started) < 0.5
  On Error Resume Next
  WScript.Sleep 20
  On Error GoTo 0
  kavro.GetProtoIntfVer
Loop
logoff = kavro.Logoff()
WScript.Echo "VBScript login=" & login & " send=" & sent & " logoff=" & logoff
