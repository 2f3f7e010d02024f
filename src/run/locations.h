// The location of every step, as the fatal message "Error N at pgm-ctr: L"
// shows it. Each program owns a hundred: the driver 101 to 112, the walk
// 201 to 216, the directory scan 301 to 314 with its chunk loop 401 to 420.
// A location names one step for good: users quote them, so a step keeps its
// number when its work changes or it does nothing at all.
#pragma once

namespace mapscan::loc {

// The driver, D1 to D12. D1 is also where the start directory is taken.
inline constexpr int D1 = 101, D2 = 102, D3 = 103, D4 = 104, D5 = 105, D6 = 106,
                     D7 = 107, D8 = 108, D9 = 109, D10 = 110, D11 = 111,
                     D12 = 112;

// The walk, its steps 1 to 16.
inline constexpr int W1 = 201, W2 = 202, W3 = 203, W4 = 204, W5 = 205, W6 = 206,
                     W7 = 207, W8 = 208, W9 = 209, W10 = 210, W11 = 211,
                     W12 = 212, W13 = 213, W14 = 214, W15 = 215, W16 = 216;

// The directory scan, S1 to S14.
inline constexpr int S1 = 301, S2 = 302, S3 = 303, S4 = 304, S5 = 305, S6 = 306,
                     S7 = 307, S8 = 308, S9 = 309, S10 = 310, S11 = 311,
                     S12 = 312, S13 = 313, S14 = 314;
// The scan policy's own close of all files, which no policy can take.
inline constexpr int scan_policy_close = 399;

// The chunk loop, C1 to C20, between S10 and S11 in program order.
inline constexpr int C1 = 401, C2 = 402, C3 = 403, C4 = 404, C5 = 405, C6 = 406,
                     C7 = 407, C8 = 408, C9 = 409, C10 = 410, C11 = 411,
                     C12 = 412, C13 = 413, C14 = 414, C15 = 415, C16 = 416,
                     C17 = 417, C18 = 418, C19 = 419, C20 = 420;

}  // namespace mapscan::loc
