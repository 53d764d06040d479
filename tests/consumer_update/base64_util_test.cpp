/*
 * Checks Base64 encoding and decoding on fixed values and refused arguments, then against OpenSSL
 * and Python. Encode and Decode wrap the functions under test and compare the reported length with
 * the returned buffer on every call. The peer test exchanges files with both programs through a
 * scratch folder, so a mistake that encoder and decoder share would still show.
 */
#include "consumer_update/base64_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec_support.h"

namespace {

using codec_test::Pattern;

std::string Encode(const std::vector<uint8_t>& data, uint32_t* len_out = nullptr) {
    uint32_t len = 0;
    HeapBuffer text = Base64Encoding(data.data(), static_cast<int>(data.size()), &len);
    // Holds only if the text is terminated and the length leaves the terminator out.
    EXPECT_EQ(std::strlen(text.c_str()), len);
    if (len_out != nullptr) {
        *len_out = len;
    }
    return text.c_str();
}

std::vector<uint8_t> Decode(const std::string& text) {
    // Not 0, so that a length the decoder fails to set does not pass for an empty result.
    uint32_t len = 99;
    HeapBuffer bytes = Base64Decoding(text.data(), static_cast<int>(text.size()), &len);
    EXPECT_EQ(bytes.size(), len);
    return std::vector<uint8_t>(bytes.data(), bytes.data() + len);
}

TEST(Base64, PaddingAndOneLine) {
    EXPECT_EQ(Encode({'a', 'b', 'c'}), "YWJj");
    // The first six bits of 0xFF are 63, "/"; the last two, filled up with zeros, are 48, "w". Two
    // "=" complete the group.
    EXPECT_EQ(Encode({0xFF}), "/w==");
    const std::string hundred = Encode(Pattern(100, 0));
    // 100 bytes make 34 groups of three, the last one padded, and 34 * 4 is 136.
    EXPECT_EQ(hundred.size(), 136u);
    EXPECT_EQ(hundred.find('\n'), std::string::npos);
    EXPECT_EQ(Encode(Pattern(3000, 1)).find('\n'), std::string::npos)
        << "no breaks at 64 or 76 characters either";
}

TEST(Base64, RefusedEncodingIsAnEmptyTextThatOwnsNothing) {
    const uint8_t byte = 1;
    // One length serves all three refused calls; 77 at the end shows that none of them wrote to
    // it.
    uint32_t len = 77;
    HeapBuffer a = Base64Encoding(&byte, 0, &len);
    HeapBuffer b = Base64Encoding(nullptr, 5, &len);
    HeapBuffer c = Base64Encoding(&byte, -1, &len);
    EXPECT_EQ(len, 77u);
    // A buffer that owns nothing must still give a readable empty string, so callers can use
    // c_str() without a check.
    for (const HeapBuffer* t : {&a, &b, &c}) {
        EXPECT_STREQ(t->c_str(), "");
        EXPECT_TRUE(t->empty());
    }
    HeapBuffer d = Base64Encoding(&byte, 1, nullptr);
    EXPECT_STREQ(d.c_str(), "AQ==") << "the length pointer is optional";
}

TEST(Base64, DecodingGivesExactBytes) {
    EXPECT_EQ(Decode("YWJj"), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(Decode("/w=="), (std::vector<uint8_t>{0xFF}));
    uint32_t len = 5;
    // The text holds two groups, "abc" and "def"; a length of 4 covers just the first.
    HeapBuffer part = Base64Decoding("YWJjZGVm", 4, &len);
    EXPECT_EQ(len, 3u) << "only the first length characters count";
    EXPECT_EQ(part.size(), 3u);
}

// Empty text and text outside the alphabet both set the length to 0, whereas a null text does not
// touch it. A caller that may pass null must therefore set the length beforehand.
TEST(Base64, DecodingNothing) {
    uint32_t len = 5;
    HeapBuffer empty = Base64Decoding("YWJj", 0, &len);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(len, 0u);

    len = 5;
    HeapBuffer garbage = Base64Decoding("!!!!", 4, &len);
    EXPECT_TRUE(garbage.empty());
    EXPECT_EQ(len, 0u);

    len = 5;
    HeapBuffer refused = Base64Decoding(nullptr, 4, &len);
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(len, 5u) << "a null text leaves the length untouched";
    // Unlike encoding, decoding without a length pointer yields nothing, even for good text.
    EXPECT_TRUE(Base64Decoding("YWJj", 4, nullptr).empty());
}

class Base64Peers : public testing::Test {
  protected:
    codec_test::ScratchDir dir_;
};

TEST_F(Base64Peers, MatchesOpensslAndPythonBothWays) {
    // The sizes leave every remainder modulo 3, so each form of padding occurs. 48 and 57 bytes
    // fill lines of exactly 64 and 76 characters, the usual places for a break, and the largest
    // sizes go well past one line.
    for (size_t size : {1u, 2u, 3u, 47u, 48u, 49u, 57u, 1000u, 65536u, 100001u}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> data = Pattern(size, static_cast<int>(size));
        const std::string bin = dir_.File("data.bin");
        codec_test::WriteFile(bin, data.data(), data.size());
        const std::string ours = Encode(data);

        const std::string ossl = dir_.File("openssl.txt");
        // -A makes OpenSSL write a single line, the form our encoder produces.
        ASSERT_EQ(
            codec_test::RunProgram({"/usr/bin/openssl", "base64", "-A", "-in", bin, "-out", ossl}),
            0);
        std::vector<uint8_t> theirs = codec_test::ReadFile(ossl);
        // A line end after the text is not part of the encoding.
        while (!theirs.empty() && theirs.back() == '\n') {
            theirs.pop_back();
        }
        EXPECT_EQ(ours, std::string(theirs.begin(), theirs.end()));

        const std::string py = dir_.File("python.txt");
        ASSERT_EQ(codec_test::RunProgram({"/usr/bin/python3", "-c",
                                          "import base64,sys;"
                                          "sys.stdout.write(base64.b64encode("
                                          "open(sys.argv[1],'rb').read()).decode())",
                                          bin},
                                         py),
                  0);
        const std::vector<uint8_t> py_text = codec_test::ReadFile(py);
        EXPECT_EQ(ours, std::string(py_text.begin(), py_text.end()));

        // Our text through OpenSSL's decoder, and theirs through ours.
        const std::string ours_file = dir_.File("ours.txt");
        codec_test::WriteFile(ours_file, ours.data(), ours.size());
        const std::string back = dir_.File("back.bin");
        ASSERT_EQ(codec_test::RunProgram(
                      {"/usr/bin/openssl", "base64", "-d", "-A", "-in", ours_file, "-out", back}),
                  0);
        // Compared inside EXPECT_TRUE, so a failure does not print the bytes.
        EXPECT_TRUE(codec_test::ReadFile(back) == data);
        EXPECT_TRUE(Decode(std::string(py_text.begin(), py_text.end())) == data);
    }
}

}  // namespace
