// items_support.cpp - message builders, encoders and SHA-256 for the item
// and extraction tests.
#include "support/items_support.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace itemstest {

std::string multipartMessage(const std::vector<std::string> &headers, const std::vector<Part> &parts,
                             std::string_view eol, std::string_view boundary) {
    std::string message;
    for (const std::string &line : headers) message.append(line).append(eol);
    message.append("MIME-Version: 1.0").append(eol);
    message.append("Content-Type: multipart/mixed; boundary=\"").append(boundary).append("\"").append(eol);
    message.append(eol).append("This is a multi-part message in MIME format.").append(eol);
    for (const Part &part : parts) {
        message.append(eol).append("--").append(boundary).append(eol);
        for (const std::string &line : part.headers) message.append(line).append(eol);
        message.append(eol).append(part.content);
    }
    message.append(eol).append("--").append(boundary).append("--").append(eol);
    return message;
}

std::string plainMessage(const std::vector<std::string> &headers, std::string_view body, std::string_view eol) {
    std::string message;
    for (const std::string &line : headers) message.append(line).append(eol);
    message.append(eol).append(body);
    return message;
}

std::string base64Encode(std::string_view bytes, size_t lineLength, std::string_view eol) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string flat;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
        flat += kAlphabet[group >> 18 & 63];
        flat += kAlphabet[group >> 12 & 63];
        flat += i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
        flat += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    std::string lines;
    for (size_t i = 0; i < flat.size(); i += lineLength) {
        if (i > 0) lines.append(eol);
        lines.append(flat, i, lineLength);
    }
    return lines;
}

std::string quotedPrintableEncode(std::string_view bytes, std::string_view eol) {
    std::string out;
    size_t lineLength = 0;
    for (char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        char piece[4] = {};
        if (b >= 33 && b <= 126 && b != '=') {
            piece[0] = ch;
        } else {
            std::snprintf(piece, sizeof piece, "=%02X", b);
        }
        const std::string_view text(piece);
        if (lineLength + text.size() > 75) {
            out.append("=").append(eol);
            lineLength = 0;
        }
        out.append(text);
        lineLength += text.size();
    }
    return out;
}

namespace {

constexpr std::array<uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t rotate(uint32_t x, int n) { return x >> n | x << (32 - n); }

void compress(std::array<uint32_t, 8> &state, const uint8_t *block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 | uint32_t{block[4 * i + 2]} << 8 |
               block[4 * i + 3];
    }
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (size_t i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) + ((e & f) ^ (~e & g)) +
                            kRoundConstants[i] + w[i];
        const uint32_t t2 = (rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
    std::array<uint32_t, 8> state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string padded(bytes);
    const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
    padded += static_cast<char>(0x80);
    while (padded.size() % 64 != 56) padded += '\0';
    for (int i = 7; i >= 0; --i) padded += static_cast<char>(bits >> (8 * i) & 0xFF);
    for (size_t i = 0; i < padded.size(); i += 64) compress(state, reinterpret_cast<const uint8_t *>(padded.data() + i));
    std::string hex;
    char piece[9];
    for (uint32_t word : state) {
        std::snprintf(piece, sizeof piece, "%08x", word);
        hex += piece;
    }
    return hex;
}

std::string byteRamp(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

}  // namespace itemstest
