// The response operation of each routine and DID id: checks the answer's length
// for its id (1 and nothing sent when wrong) and sends it through
// OVRA_DiagSendResponse (routine ids) or OVRA_DiagSendDidResponse (DID ids).
#pragma once

#include <cstdint>

// clang-format off
// Routine ids with a response operation: every row of g_DiagMsgLengthTable but 22 and 137.
#define OVRA_DIAG_ROUTINE_RESPONSE_IDS(X) \
    X(16) X(17) X(18) X(19) X(20) X(21) X(23) X(24) X(25) X(26) X(27) X(28) \
    X(29) X(30) X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(40) \
    X(41) X(42) X(43) X(44) X(45) X(46) X(47) X(48) X(49) X(50) X(51) X(52) \
    X(53) X(54) X(55) X(56) X(57) X(58) X(59) X(60) X(61) X(62) X(63) X(64) \
    X(65) X(66) X(67) X(68) X(69) X(70) X(71) X(72) X(73) X(74) X(75) X(76) \
    X(77) X(78) X(79) X(80) X(81) X(82) X(83) X(84) X(85) X(86) X(87) X(88) \
    X(89) X(90) X(91) X(92) X(93) X(94) X(95) X(96) X(97) X(98) X(99) X(100) \
    X(101) X(102) X(103) X(104) X(105) X(106) X(107) X(108) X(109) X(110) X(111) X(112) \
    X(113) X(114) X(115) X(116) X(117) X(118) X(119) X(120) X(121) X(122) X(123) X(124) \
    X(125) X(126) X(127) X(129) X(130) X(131) X(132) X(133) X(134) X(135) X(136) X(138) \
    X(139) X(140) X(141) X(142) X(143) X(144) X(145) X(146) X(148) X(149) X(150) X(6001) \
    X(6002) X(6003) X(6004) X(6005) X(6006) X(6007) X(6008) X(6009) X(6010) X(6011) X(6012) X(6013) \
    X(6014)

// DID ids with a response operation: every row of g_DidMsgLengthTable but 151 and 166.
#define OVRA_DIAG_DID_RESPONSE_IDS(X) \
    X(152) X(156) X(157) X(163) X(173) X(174) X(175) X(178) X(179) X(180) X(181) X(182) \
    X(183) X(184) X(185) X(186) X(187) X(189) X(190) X(191) X(192) X(194) X(195) X(196) \
    X(197)
// clang-format on

#define OVRA_DIAG_DECLARE_RESPONSE(id)                                                      \
    int OVRA_DiagResponse_##id(uint32_t status, uint8_t transactionId, const uint8_t* data, \
                               uint16_t length);
OVRA_DIAG_ROUTINE_RESPONSE_IDS(OVRA_DIAG_DECLARE_RESPONSE)
OVRA_DIAG_DID_RESPONSE_IDS(OVRA_DIAG_DECLARE_RESPONSE)
#undef OVRA_DIAG_DECLARE_RESPONSE
