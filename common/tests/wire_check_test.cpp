// The framing check of wire-form messages: malformed frames of every kind are
// refused; what cluster-glue's own encoders produce passes and parses.
#include "common/wire_check.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/glue.h"
#include "common/ha_msg_ptr.h"

namespace {

using namespace std::string_literals;

// A key number, a blank and 40 hex digits: 42 characters, so AUTH_NS starts with "42:" and ends
// with a comma. AUTH_NS is built from DIGEST during static initialization and must stay below it.
const std::string DIGEST = "1 0123456789abcdef0123456789abcdef01234567";
const std::string AUTH_NS = std::to_string(DIGEST.size()) + ":" + DIGEST + ",";

// Stands in for the daemon's digest function. It skips the leading "1 " and writes just the hex
// digits; the key number goes back as the return value, with 1 chosen when n is negative. The data
// is ignored, so a digest computed again when a frame is parsed is bound to match.
int fixed_digest(int n, const void*, size_t, char* out, size_t outlen) {
    std::snprintf(out, outlen, "%s", DIGEST.c_str() + 2);
    return n < 0 ? 1 : n;
}

std::string show(const std::string& s) {
    std::string out;
    // The bytes must be taken as unsigned: a negative char would be widened and print as ffffff82
    // instead of 82. Walking the string object also shows what follows a NUL.
    for (unsigned char c : s) {
        char b[8];
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    return out;
}

TEST(WireCheck, MalformedFramesAreRefused) {
    const std::string deep = [] {
        // 13 nested messages: one level more than the check allows.
        std::string inner = "###\n%%%\n";
        // Each round wraps the text so far as a type 2 field of a new message. In the first round
        // the 8 bytes of the empty message plus "(2)s=" make a field of 13, giving
        // "###\n13:(2)s=###\n%%%\n,%%%\n". The length is taken anew each time because it grows
        // with the nesting.
        for (int i = 0; i < 13; ++i) {
            std::string field = "(2)s=" + inner;
            inner = "###\n" + std::to_string(field.size()) + ":" + field + ",%%%\n";
        }
        return inner;
    }();
    struct Case {
        const char* what;
        // A std::string, so that frames can hold NUL bytes. Rows with a NUL need the s suffix on
        // the literal; without it the text would end at the first NUL and test something else.
        std::string frame;
    };
    // The field (0)t=status is 11 bytes long, so rows that pair it with the length 11 break
    // something else: the comma, the end line or the digest. When adding a row, count the length,
    // or the frame is refused for a reason other than the one it names.
    const Case cases[] = {
        {"empty", ""},
        {"garbage", "hello world\n"},
        {"start line only", "###\n"},
        {"field without type (library asserts)", "###\n3:xyz,%%%\n"},
        {"empty field (library asserts)", "###\n0:,%%%\n"},
        {"untyped field", "###\n5:t=sta,%%%\n"},
        {"type not a digit", "###\n6:(x)t=s,%%%\n"},
        {"type not closed", "###\n7:(0t=s,,%%%\n"},
        {"unknown type", "###\n6:(9)t=s,%%%\n"},
        {"field without '='", "###\n5:(0)ts,%%%\n"},
        {"empty name", "###\n6:(0)=ts,%%%\n"},
        {"name with a blank", "###\n8:(0)a b=c,%%%\n"},
        {"name read again as a type (library crashes)", "###\n12:(0)(1)a=\x82\x82\x82\x82,%%%\n"},
        {"name starting with '(' (library leaks)", "###\n7:(0)(a=b,%%%\n"},
        {"NUL in a string", "###\n8:(0)t=a\0b,%%%\n"s},
        {"truncated netstring", "###\n11:(0)t=stat"},
        {"netstring cut before its comma", "###\n11:(0)t=status"},
        {"netstring without comma", "###\n11:(0)t=status;%%%\n"},
        {"netstring without colon", "###\n11x(0)t=status,%%%\n"},
        {"netstring without length", "###\n:(0)t=status,%%%\n"},
        {"negative length", "###\n-1:(0)t=status,%%%\n"},
        {"leading zero", "###\n011:(0)t=status,%%%\n"},
        {"huge length", "###\n99999999999:(0)t=status,%%%\n"},
        {"length past the end", "###\n4000000:(0)t=status,%%%\n"},
        {"no end line", "###\n11:(0)t=status,"},
        {"end line cut", "###\n11:(0)t=status,%%%"},
        {"garbage after the digest", "###\n11:(0)t=status,%%%\n" + AUTH_NS + "x"},
        {"two digests", "###\n11:(0)t=status,%%%\n" + AUTH_NS + AUTH_NS},
        {"digest not a number and hex", "###\n11:(0)t=status,%%%\n3:abc,"},
        {"digest with a bad key number", "###\n11:(0)t=status,%%%\n7:x 01234,"},
        {"garbage after the end line", "###\n%%%\nxx"},
        {"nested message without end", "###\n17:(2)c=###\n6:(0)k=v,,%%%\n"},
        {"nested garbage", "###\n12:(2)c=garbage,%%%\n"},
        {"data after a nested message", "###\n18:(2)c=###\n%%%\nextra,%%%\n"},
        {"nested too deep", deep},
        {"list of non-netstrings", "###\n9:(3)l=one,,%%%\n"},
        {"list item past its end", "###\n11:(3)l=9:one,,%%%\n"},
        {"classic without end line (library leaks)", ">>>\nt=x\n"},
        {"classic end line cut", ">>>\nt=x\n<<<"},
        {"classic data after the end line", ">>>\nt=x\n<<<\nextra"},
        {"classic early end line", ">>>\nt=x\n<<<\nu=y\n<<<\n"},
        {"classic line without '='", ">>>\nnoequal\n<<<\n"},
        {"classic empty name", ">>>\n=v\n<<<\n"},
        {"classic empty line", ">>>\nt=x\n\n<<<\n"},
        {"classic NUL inside", ">>>\nt=a\0b\n<<<\n"s},
        {"classic two NULs at the end", ">>>\nt=x\n<<<\n\0\0"s},
        {"classic typed string", ">>>\n(2)s=>>>\x14(0)k=v\x14<<<\x14\n<<<\n"},
        {"classic binary not base64", ">>>\n(1)b=!!!\n<<<\n"},
        {"classic binary padding inside", ">>>\n(1)b=YQ==YQ==\n<<<\n"},
        {"classic nested without end", ">>>\n(2)s=>>>\x14k=v\x14\n<<<\n"},
        {"classic nested garbage", ">>>\n(2)s=garbage\n<<<\n"},
        {"classic nested wrong separator", ">>>\n(2)s=>>>\nk=v\n<<<\n"},
        {"classic compressed", ">>>\n(4)c=abc\n<<<\n"},
        {"classic bad list", ">>>\n(3)l=9:one,\n<<<\n"},
        {"classic type not closed", ">>>\n(1b=YQ==\n<<<\n"},
    };
    for (const Case& c : cases) {
        // A new string for each row, so that finding it filled proves this refusal gave a reason.
        std::string why;
        EXPECT_FALSE(cvha::wire_frame_ok(c.frame.data(), c.frame.size(), &why)) << c.what << ": " << show(c.frame);
        EXPECT_FALSE(why.empty()) << c.what;
        EXPECT_FALSE(cvha::wire_packet_ok(c.frame.data(), c.frame.size())) << c.what;
    }
    EXPECT_FALSE(cvha::wire_frame_ok(nullptr, 0));
}

// The message format and the digest function are settings of the library, shared by the whole test
// program. SetUp chooses the format, and TearDown puts it back and removes the hook, so a test may
// change both without affecting the next one.
class EncodedFrames : public ::testing::Test {
protected:
    void SetUp() override { cl_set_msg_format(MSGFMT_NVPAIR); }
    void TearDown() override {
        cl_set_authentication_computation_method(nullptr);
        cl_set_msg_format(MSGFMT_NVPAIR);
    }

    // A message with every field kind, nested `depth` levels.
    static cvha::ha_msg_ptr rich_msg(int depth) {
        // Values are chosen to look like framing: the text holds start and end marks of both
        // forms, and the binary holds a NUL, a line feed and the separators. An encoder or check
        // that looked for marks instead of following lengths would trip over them.
        cvha::ha_msg_ptr m = cvha::make_ha_msg();
        ha_msg_add(m.get(), F_TYPE, "status");
        ha_msg_add(m.get(), F_ORIG, "n1");
        ha_msg_add(m.get(), "empty", "");
        ha_msg_add(m.get(), "text", "a=b, c:d (e) ### %%% >>> <<<");
        const char bin[] = {'a', 0, '\n', '=', ',', ':', '\x14'};
        // The length is passed because the NUL at index 1 would end a C string; sizeof gives 7.
        ha_msg_addbin(m.get(), "bin", bin, sizeof bin);
        cl_msg_list_add_string(m.get(), "list", "one");
        // Adding under the same name extends the list. This item is itself written like a
        // netstring, so list items must be told apart by their outer lengths.
        cl_msg_list_add_string(m.get(), "list", "3:two,");
        if (depth > 0) {
            // rich_msg(3) is thus four messages, one inside the other. The child is still owned
            // here and released when the block ends, so the parent must hold its own copy.
            cvha::ha_msg_ptr child = rich_msg(depth - 1);
            ha_msg_addstruct(m.get(), "child", child.get());
        }
        return m;
    }

    // Plain strings without nested or binary fields, used for the frame made by msg2wirefmt_noac.
    static cvha::ha_msg_ptr string_msg() {
        cvha::ha_msg_ptr m = cvha::make_ha_msg();
        ha_msg_add(m.get(), F_TYPE, "status");
        ha_msg_add(m.get(), F_ORIG, "n1");
        ha_msg_add(m.get(), "st", "active");
        return m;
    }

    // One encoding of m: fn is msg2wirefmt or msg2wirefmt_noac.
    static std::string encode(char* (*fn)(ha_msg*, size_t*), ha_msg* m) {
        // The encoder reports the length. It is used as given, so a NUL that the encoder counts as
        // part of the frame is kept.
        size_t len = 0;
        char* s = fn(m, &len);
        return take(s, len);
    }

    // Takes over the allocated text and frees it after copying. A null from an encoder becomes an
    // empty string, which the caller's check for empty frames then reports.
    static std::string take(char* s, size_t len) {
        std::string out = s != nullptr ? std::string(s, len) : std::string();
        std::free(s);
        return out;
    }
};

TEST_F(EncodedFrames, EncoderOutputPassesAndParses) {
    std::vector<std::pair<std::string, std::string>> frames;  // what, frame
    // Without a digest hook (a local client's message).
    frames.emplace_back("netstring, nested", encode(msg2wirefmt, rich_msg(3).get()));
    frames.emplace_back("classic text, nested", [] {
        // msg2string gives no length, so it is measured. The temporary message lives until the end
        // of this statement, which is long enough for the encoding.
        char* s = msg2string(rich_msg(3).get());
        return take(s, s != nullptr ? std::strlen(s) : 0);
    }());
    frames.emplace_back("classic wire with its NUL", encode(msg2wirefmt_noac, string_msg().get()));
    // Twelve nested levels must pass; the list of malformed frames has thirteen, so the two tests
    // hold the limit from both sides.
    frames.emplace_back("netstring, deepest allowed", encode(msg2wirefmt, rich_msg(12).get()));
    frames.emplace_back("classic, deepest allowed", [] {
        char* s = msg2string(rich_msg(12).get());
        return take(s, s != nullptr ? std::strlen(s) : 0);
    }());
    cvha::ha_msg_ptr empty = cvha::make_ha_msg();
    frames.emplace_back("netstring, no field", encode(msg2wirefmt, empty.get()));

    for (const auto& [what, frame] : frames) {
        // Fatal, because an encoder that failed would otherwise look like a fault of the check.
        ASSERT_FALSE(frame.empty()) << what;
        std::string why;
        EXPECT_TRUE(cvha::wire_frame_ok(frame.data(), frame.size(), &why)) << what << ": " << why << ": " << show(frame);
        // The temporary pointer turns into a test for null and frees the parsed message at once.
        EXPECT_TRUE(cvha::ha_msg_ptr(wirefmt2msg(frame.data(), frame.size(), 0))) << what;
    }

    // With the daemon's digest hook every netstring message carries a digest,
    // which a packet from a medium must have.
    cl_set_authentication_computation_method(fixed_digest);
    cl_set_msg_format(MSGFMT_NETSTRING);
    for (int depth : {0, 2, 12}) {
        const std::string frame = encode(msg2wirefmt, rich_msg(depth).get());
        std::string why;
        EXPECT_TRUE(cvha::wire_packet_ok(frame.data(), frame.size(), &why)) << depth << ": " << why;
        EXPECT_TRUE(cvha::ha_msg_ptr(wirefmt2msg(frame.data(), frame.size(), MSG_NEEDAUTH))) << depth;
        // The last end line belongs to the outermost message, since those of nested messages come
        // earlier. Adding 4 keeps "%%%\n" and cuts off the digest behind it. What remains is a
        // sound frame, but not a sound packet.
        const std::string bare = frame.substr(0, frame.rfind("%%%\n") + 4);
        EXPECT_TRUE(cvha::wire_frame_ok(bare.data(), bare.size()));
        EXPECT_FALSE(cvha::wire_packet_ok(bare.data(), bare.size(), &why));
        EXPECT_EQ(why, "no digest");
    }
}

// Frames next to encoder output, cut at every byte: none that passes may make
// the library fail (ASan reports leaks and overreads; an assert aborts).
TEST_F(EncodedFrames, EveryCutOfAFrameIsSafe) {
    cl_set_authentication_computation_method(fixed_digest);
    std::vector<std::string> frames = {encode(msg2wirefmt, rich_msg(2).get())};
    char* s = msg2string(rich_msg(2).get());
    frames.push_back(take(s, s != nullptr ? std::strlen(s) : 0));
    for (const std::string& frame : frames) {
        for (size_t cut = 0; cut < frame.size(); ++cut) {
            // Two damaged forms for each position: the frame cut off there, and the frame with
            // that one byte taken out. From "abcd" with cut 1 come "a" and "acd". At the last byte
            // substr(cut + 1) starts at the end, which is allowed and gives an empty string.
            for (const std::string& f : {frame.substr(0, cut), frame.substr(0, cut) + frame.substr(cut + 1)}) {
                // Refused frames must not reach the library, which may abort on them; the test is
                // about those that pass.
                if (!cvha::wire_frame_ok(f.data(), f.size())) continue;
                // There is nothing to compare: a null result is fine too, and what counts is that
                // the call returns without a crash or a leak.
                cvha::ha_msg_ptr(wirefmt2msg(f.data(), f.size(), 0));
            }
        }
    }
}

// The length counts bytes of the content without the colon and comma: "(0)t=crmd" becomes
// "9:(0)t=crmd,".
std::string ns(const std::string& b) { return std::to_string(b.size()) + ":" + b + ","; }

std::string bz2(const std::string& data) {
    // Room for data that grows when compressed: 3000 bytes get 3000 + 60 + 1024 = 4084.
    std::string out(data.size() + data.size() / 50 + 1024, '\0');
    // Goes in as the room in the buffer and comes back as the compressed size, to which the string
    // is then cut.
    unsigned int len = static_cast<unsigned int>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()),
                                 static_cast<unsigned int>(data.size()), 9, 0, 30) != BZ_OK) {
        return {};
    }
    out.resize(len);
    return out;
}

// The library expands a compressed message before any digest check and
// parses what comes out: that is checked like the message around it.
TEST(WireCheck, CompressedMessagesAreCheckedInside) {
    const std::string good_inner = "###\n" + ns("(0)t=crmd") + ns("(0)data=" + std::string(3000, 'x')) + "%%%\n";
    // Here the whole message travels as one binary payload, next to a field that names the
    // compressor. The lambda below compresses a single child field instead, with its neighbours
    // left readable. Both paths must lead to the same inner check.
    auto traditional = [](const std::string& payload, const std::string& algorithm = "bz2") {
        return "###\n" + ns("(1)_compressed_payload=" + payload) + ns("(0)_compression_algorithm=" + algorithm) +
               "%%%\n";
    };
    auto field = [](const std::string& payload) {
        return "###\n" + ns("(0)t=crmd") + ns("(4)child=" + payload) + ns("(0)_compression_algorithm=bz2") + "%%%\n";
    };
    std::string why;
    std::string frame = traditional(bz2(good_inner));
    EXPECT_TRUE(cvha::wire_frame_ok(frame.data(), frame.size(), &why)) << why;
    frame = field(bz2("###\n" + ns("(0)k=" + std::string(2000, 'y')) + "%%%\n"));
    EXPECT_TRUE(cvha::wire_frame_ok(frame.data(), frame.size(), &why)) << why;

    const struct {
        const char* what;
        std::string frame;
        // The exact reason is compared, so that a row refused for some other fault fails. The
        // classic message inside expects "no start line" because compressed content has to be in
        // netstring form. The 5 MiB of zeros shrink to a small payload, so the limit must act on
        // the expanded size.
        const char* why;
    } bad[] = {
        {"malformed message inside", traditional(bz2("###\n3:xyz,%%%\n")), "field without type"},
        {"classic message without end inside", traditional(bz2(">>>\nt=x\n")), "no start line"},
        {"data after the message inside", traditional(bz2(good_inner + "x")), "data after a compressed message"},
        {"corrupt payload", traditional("BZh91AY&SY" + std::string(40, 'q')), "corrupt compressed payload"},
        {"another compressor", traditional(bz2(good_inner), "zlib"), "unknown compressor"},
        {"expands too far", traditional(bz2(std::string(5u << 20, '\0'))), "compressed payload expands too far"},
        {"malformed compressed field", field(bz2("###\n0:,%%%\n")), "field without type"},
        {"compression in classic form", ">>>\n_compression_algorithm=bz2\n<<<\n", "compressed classic message"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(cvha::wire_frame_ok(c.frame.data(), c.frame.size(), &why)) << c.what;
        // In the corrupt row the payload keeps the opening bytes of a bzip2 stream, so the error
        // has to come from decompressing it and not from its first characters.
        EXPECT_EQ(why, c.why) << c.what;
    }
}

TEST(WireCheckIpc, MessagesAreCheckedBeforeTheyAreParsed) {
    IPC_Channel* pair[2] = {nullptr, nullptr};
    ASSERT_EQ(ipc_channel_pair(pair), IPC_OK);
    // The ASSERT macros return from the enclosing function, so inside this lambda they end just
    // the one send, and the lambda must return void.
    auto send_raw = [&](const std::string& bytes) {
        // wirefmt2ipcmsg is handed a writable buffer, hence the copy.
        std::string copy = bytes;
        IPC_Message* m = wirefmt2ipcmsg(copy.data(), copy.size(), pair[0]);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(pair[0]->ops->send(pair[0], m), IPC_OK);
        // Waits until the message has left the queue, so that the reader's waitin below has
        // something to find.
        pair[0]->ops->waitout(pair[0]);
    };
    // The three are queued in the order in which they are read back. The second and third hold the
    // same bytes, so the flag given to the reader is what makes their results differ.
    send_raw("###\n3:xyz,%%%\n");
    send_raw("###\n6:(0)t=x,%%%\n");
    send_raw("###\n6:(0)t=x,%%%\n");  // no digest: refused where one is needed

    ha_msg* got = nullptr;
    std::string why;
    ASSERT_EQ(pair[1]->ops->waitin(pair[1]), IPC_OK);
    EXPECT_EQ(cvha::msg_from_ipc_checked(pair[1], 0, &got, &why), cvha::ipc_read::malformed);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(why, "field without type");
    // The refused message has been taken off the channel: the next read gets the second one and
    // does not meet the bad one again.
    ASSERT_EQ(pair[1]->ops->waitin(pair[1]), IPC_OK);
    ASSERT_EQ(cvha::msg_from_ipc_checked(pair[1], 0, &got, &why), cvha::ipc_read::message);
    // The caller owns a parsed message. Holding it here keeps it from being lost when got is
    // passed as the output again below.
    cvha::ha_msg_ptr owned(got);
    EXPECT_STREQ(ha_msg_value(got, F_TYPE), "x");
    ASSERT_EQ(pair[1]->ops->waitin(pair[1]), IPC_OK);
    EXPECT_EQ(cvha::msg_from_ipc_checked(pair[1], MSG_NEEDAUTH, &got, &why), cvha::ipc_read::malformed);
    EXPECT_EQ(why, "no digest");

    pair[0]->ops->destroy(pair[0]);
    // With the other end gone there is no message to judge, which is reported apart from a
    // malformed one.
    EXPECT_EQ(cvha::msg_from_ipc_checked(pair[1], 0, &got, &why), cvha::ipc_read::none);
    pair[1]->ops->destroy(pair[1]);
}

}  // namespace
