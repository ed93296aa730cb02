<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>TFM_InputMaxCount</name>
    <message>
        <source>Server has exceeded the number of devices in the set.

Enter your Server to manage the maximum number of devices
Are required to re-boot.</source>
        <translation>Server에 설정된 장비 수를 초과 하였습니다.

관리하실 최대 장비 수를 입력하시고 Server를
재 부팅 하여야만 합니다.</translation>
    </message>
    <message>
        <source>Current</source>
        <translation>현재</translation>
    </message>
    <message>
        <source>New</source>
        <translation>재 설정</translation>
    </message>
    <message>
        <source>Server Re-Booting</source>
        <translation>서버 재 부팅</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>설정</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
</context>
</TS>
