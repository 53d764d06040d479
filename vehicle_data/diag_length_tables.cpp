/*
 * Holds the answer length expected for each routine and DID id, and checks a proposed answer
 * against it. Both public checks run the same linear search and differ in the table they pass. The
 * response operations call them before sending, so a changed row changes which answers leave the
 * unit.
 */
#include "vehicle_data/diag_length_tables.h"

namespace {

// The first row with the id decides, so a second row for the same id further down would have no
// effect. For id 17, a length of 24 gives 0 and 23 gives -2. The comparison is done in 32 bits, so
// 65560 is not mistaken for 24.
int CheckLength(const DiagLengthRow* table, size_t rows, const uint8_t* data, uint32_t length,
                uint32_t id) {
    // An empty answer may come without a pointer; it still has to find a row whose length is 0.
    if (length != 0 && data == nullptr) {
        return -2;
    }
    for (size_t i = 0; i < rows; ++i) {
        if (table[i].id == id) {
            return table[i].length == length ? 0 : -2;
        }
    }
    return -2;
}

}  // namespace

// Routine ids 16 to 150 and 6001 to 6014; 128 and 147 have no answer. 17, the
// EOL version, answers the 24 bytes its handler composes.
const DiagLengthRow g_DiagMsgLengthTable[] = {
    {16, 0},   {17, 24},   {18, 24},   {19, 24},   {20, 0},    {21, 0},    {22, 0},     {23, 3},
    {24, 0},   {25, 0},    {26, 4},    {27, 1},    {28, 0},    {29, 0},    {30, 0},     {31, 8},
    {32, 4},   {33, 0},    {34, 1},    {35, 0},    {36, 0},    {37, 0},    {38, 0},     {39, 6},
    {40, 2},   {41, 2},    {42, 2},    {43, 2},    {44, 1},    {45, 0},    {46, 1},     {47, 0},
    {48, 0},   {49, 0},    {50, 0},    {51, 0},    {52, 0},    {53, 0},    {54, 0},     {55, 3},
    {56, 0},   {57, 12},   {58, 0},    {59, 6},    {60, 0},    {61, 0},    {62, 0},     {63, 0},
    {64, 0},   {65, 4},    {66, 0},    {67, 4},    {68, 0},    {69, 0},    {70, 0},     {71, 32},
    {72, 253}, {73, 0},    {74, 0},    {75, 0},    {76, 0},    {77, 0},    {78, 0},     {79, 0},
    {80, 0},   {81, 0},    {82, 0},    {83, 0},    {84, 1},    {85, 0},    {86, 0},     {87, 8},
    {88, 0},   {89, 0},    {90, 18},   {91, 0},    {92, 0},    {93, 0},    {94, 0},     {95, 0},
    {96, 0},   {97, 0},    {98, 7},    {99, 0},    {100, 0},   {101, 0},   {102, 6},    {103, 0},
    {104, 0},  {105, 0},   {106, 0},   {107, 0},   {108, 8},   {109, 0},   {110, 0},    {111, 4},
    {112, 0},  {113, 4},   {114, 0},   {115, 0},   {116, 0},   {117, 0},   {118, 0},    {119, 0},
    {120, 2},  {121, 0},   {122, 0},   {123, 0},   {124, 0},   {125, 0},   {126, 0},    {127, 0},
    {129, 0},  {130, 0},   {131, 0},   {132, 0},   {133, 0},   {134, 0},   {135, 0},    {136, 3},
    {137, 0},  {138, 0},   {139, 0},   {140, 0},   {141, 0},   {142, 0},   {143, 0},    {144, 8},
    {145, 8},  {146, 0},   {148, 384}, {149, 384}, {150, 241}, {6001, 0},  {6002, 253}, {6003, 0},
    {6004, 0}, {6005, 0},  {6006, 1},  {6007, 1},  {6008, 0},  {6009, 16}, {6010, 16},  {6011, 0},
    {6012, 0}, {6013, 12}, {6014, 16},
};
// Counted here because the header declares the array without a bound, so sizeof can't be applied
// to it in other files.
const size_t g_DiagMsgLengthTableRows = sizeof(g_DiagMsgLengthTable) / sizeof(DiagLengthRow);

// No row has length 0, so an empty DID answer is refused for each id. The lengths of 173, 174 and
// 190 must stay equal to the constants in diag_routines.h (32, 24 and 16), or those handlers'
// answers are no longer sent.
const DiagLengthRow g_DidMsgLengthTable[] = {
    {151, 1}, {152, 1}, {156, 32}, {157, 1}, {163, 1}, {166, 1}, {173, 32}, {174, 24}, {175, 1},
    {178, 4}, {179, 6}, {180, 6},  {181, 2}, {182, 1}, {183, 1}, {184, 1},  {185, 1},  {186, 1},
    {187, 1}, {189, 1}, {190, 16}, {191, 2}, {192, 4}, {194, 4}, {195, 4},  {196, 4},  {197, 1},
};
const size_t g_DidMsgLengthTableRows = sizeof(g_DidMsgLengthTable) / sizeof(DiagLengthRow);

int OVRA_DiagCheckMsgLength(const uint8_t* data, uint32_t length, uint32_t id) {
    return CheckLength(g_DiagMsgLengthTable, g_DiagMsgLengthTableRows, data, length, id);
}

int OVRA_DiagCheckDidLength(const uint8_t* data, uint32_t length, uint32_t id) {
    return CheckLength(g_DidMsgLengthTable, g_DidMsgLengthTableRows, data, length, id);
}
