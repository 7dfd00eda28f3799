// Tables of cases for the structured packers: fields in, result and payload
// bytes out. A packer that refuses must leave the payload as it was; one that
// succeeds must write all ten bytes.
#pragma once

#include "message/payload.hpp"
#include "support/hex.hpp"

#include <gtest/gtest.h>

#include <span>

namespace skedtone::testing {

template <typename Result>
using FieldPacker = Result (*)(Payload77&, const char*, const char*, const char*);

struct PackCase {
    const char* first;
    const char* second;
    const char* third;
    const char* bytes;
};

template <typename Result>
struct RefusalCase {
    const char* first;
    const char* second;
    Result result;
};

template <typename Result>
void expect_packs(FieldPacker<Result> packer, std::span<const PackCase> cases)
{
    for (const auto& tc : cases) {
        Payload77 payload;
        payload.fill(0xFF);
        ASSERT_EQ(packer(payload, tc.first, tc.second, tc.third), Result::Packed) << tc.first << ' ' << tc.second;
        EXPECT_EQ(to_hex(payload), tc.bytes) << tc.first << ' ' << tc.second << ' ' << tc.third;
    }
}

template <typename Result>
void expect_refusals(FieldPacker<Result> packer, std::span<const RefusalCase<Result>> cases)
{
    for (const auto& tc : cases) {
        Payload77 payload;
        payload.fill(0x5A);
        EXPECT_EQ(packer(payload, tc.first, tc.second, ""), tc.result) << tc.first << ' ' << tc.second;
        EXPECT_EQ(to_hex(payload), "5A 5A 5A 5A 5A 5A 5A 5A 5A 5A") << tc.first << ' ' << tc.second;
    }
}

}  // namespace skedtone::testing
