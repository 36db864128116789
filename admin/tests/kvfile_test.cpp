// Key/value files: reading and rewriting, one-key changes, save-and-send
// with the backup put back, XML saving, comparison with the other nodes.
#include "admin/kvfile.h"

#include <libxml/parser.h>
#include <sys/stat.h>

#include "admin/tests/admin_fixture.h"

namespace {

using admin_test::ClusterTest;
using cvha_test::read_file;
using cvha_test::write_file;

const char* kHide = "/etc/ha.d/hide.cf";

// Returns only the permission bits, so the result compares directly with an octal mode such as
// 0644. A path that cannot be examined leaves the zero-initialised struct as it was and gives 0,
// which matches none of the modes expected here.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class KvFileTest : public ClusterTest {};

TEST_F(KvFileTest, ReadsPairsAndRewritesThemOneALine) {
    // Three of these nine lines are pairs. Both kinds of comment, "#off 1", the blank line, a key
    // without a value and a line with an unclosed quote are all skipped without failing the read.
    // In the ping_group value the quotes go and runs of spaces shrink to one, so "a b"   c   d is
    // stored as a b c d.
    write_file(kHide,
               "# comment\n"
               "   # indented comment\n"
               "\n"
               "lonely\n"
               "samehost 1\n"
               "ping_group  \"a b\"   c   d\n"
               "broken 'unterminated\n"
               "#off 1\n"
               "mirrorwait 30\n",
               0600);
    std::vector<kv_t> list;
    ASSERT_EQ(read_ha_config(kHide, list), 0);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].key, "ping_group");
    EXPECT_EQ(list[1].value, "a b c d");
    // Writing starts from the parsed pairs alone, so comments, odd spacing and quotes from the old
    // file are gone afterwards. A caller that needs them must keep its own copy.
    ASSERT_EQ(write_kv_file(kHide, list), 0);
    EXPECT_EQ(read_file(kHide), "samehost 1\nping_group a b c d\nmirrorwait 30\n");
    EXPECT_EQ(mode_of(kHide), 0600u);  // an existing file keeps its mode

    ASSERT_EQ(write_kv_file("/etc/ha.d/new.cf", list), 0);
    EXPECT_EQ(mode_of("/etc/ha.d/new.cf"), 0644u);
    // An empty list is refused before the target is touched: the call fails and the three pairs
    // written above are still there.
    EXPECT_EQ(write_kv_file(kHide, {}), -1);
    EXPECT_EQ(read_file(kHide), "samehost 1\nping_group a b c d\nmirrorwait 30\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(read_ha_config("/etc/ha.d/absent", list), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can not read file /etc/ha.d/absent.\n");
    // A file that can be read but holds no pair fails just like an absent one, so a result of 0
    // means the list has at least one entry.
    write_file("/etc/ha.d/empty", "# only\nword\n");
    EXPECT_EQ(read_ha_config("/etc/ha.d/empty", list), -1);
    EXPECT_EQ(write_kv_file("/nodir/x.cf", {{"a", "b"}}), -1);
}

TEST_F(KvFileTest, KeyValuesWordsAndComments) {
    // The key must match as a whole word at the start of an active line: the commented n9 line and
    // the "nodes" line both begin much like "node" and must stay out of the result.
    write_file(cvha::HA_CF, "node n1 10.0.0.1 10.0.0.2\n#node n9 x\nnode n2 10.0.0.12\nnodes x y\n");
    std::vector<std::string> out;
    ASSERT_EQ(read_key_values_from_file(cvha::HA_CF, "node", 0, out), 0);
    EXPECT_EQ(out, (std::vector<std::string>{"node n1 10.0.0.1 10.0.0.2\n", "node n2 10.0.0.12\n"}));
    out.clear();
    ASSERT_EQ(read_key_values_from_file(cvha::HA_CF, "node", 3, out), 0);
    EXPECT_EQ(out, std::vector<std::string>{"10.0.0.2"});
    EXPECT_EQ(read_key_values_from_file(cvha::HA_CF, "ucast", 1, out), -1);

    EXPECT_EQ(check_ip_in_node_lines(cvha::HA_CF, "10.0.0.2"), 0);
    EXPECT_EQ(check_ip_in_node_lines(cvha::HA_CF, "10.0.0.1"), 0);
    // The node name is a word of the line but not one of its addresses, so it is not found.
    EXPECT_EQ(check_ip_in_node_lines(cvha::HA_CF, "n1"), -1);
    write_file(cvha::HA_CF, "node n2 10.0.0.12\n");
    EXPECT_EQ(check_ip_in_node_lines(cvha::HA_CF, "10.0.0.1"), -1);

    std::vector<kv_t> list{{"k", "one two three"}, {"s", "single"}};
    // Here the index counts from zero within the value, without the key, and -1 asks for the whole
    // value. A value of several words has no word 5 and gives nothing, but a value of one word is
    // returned whatever the index, as "single" is for 3.
    EXPECT_EQ(get_kv_value_word(list, "k", 1), "two");
    EXPECT_EQ(get_kv_value_word(list, "k", -1), "one two three");
    EXPECT_EQ(get_kv_value_word(list, "k", 5), std::nullopt);
    EXPECT_EQ(get_kv_value_word(list, "s", 3), "single");
    EXPECT_EQ(get_kv_value_word(list, "x", 0), std::nullopt);
    EXPECT_EQ(get_nth_word("a 'b c' d", 1), "b c");
    // The unclosed quote spoils the whole text, so even the intact first word "a" is not returned.
    // Counting words follows the same rule and gives 0 for such text.
    EXPECT_EQ(get_nth_word("a 'b", 0), std::nullopt);
    EXPECT_EQ(com_count_words("a 'b c' d"), 3);
    EXPECT_EQ(com_count_words("'open"), 0);
    // The result is a status and not a truth value: 0 means the line is a comment, -1 that it is
    // not. A # after other text does not count, nor does an empty line.
    EXPECT_EQ(com_is_comment_line(" \t# x"), 0);
    EXPECT_EQ(com_is_comment_line("a # x"), -1);
    EXPECT_EQ(com_is_comment_line(""), -1);
}

TEST_F(KvFileTest, SaveReachesEveryNodeByteForByte) {
    start_peers();
    write_file(kHide, "samehost 0\n# dropped\nmirrorwait 30\n", 0600);
    // The change goes through the parsed pairs, which is why "# dropped" vanishes from the saved
    // file. The copies on the peers must match the local one in content and in mode.
    ASSERT_EQ(modify_kv_in_file(kHide, "samehost", "1"), 0);
    const std::string expect = "samehost 1\nmirrorwait 30\n";
    EXPECT_EQ(read_file(kHide), expect);
    EXPECT_EQ(read_file(on(2, kHide)), expect);
    EXPECT_EQ(read_file(on(3, kHide)), expect);
    EXPECT_EQ(mode_of(on(3, kHide)), 0600u);
    // The backup holds the bytes from before the change, comment included. It is checked here,
    // before the additions below save the same file again.
    EXPECT_EQ(read_file(std::string(kHide) + ".bak"), "samehost 0\n# dropped\nmirrorwait 30\n");

    // A key may occur more than once as long as the value is new, and each addition goes to the
    // end. The deletion that follows names the value too, so only "group b" goes and "group a"
    // stays.
    ASSERT_EQ(add_kv_to_file(kHide, "group", "a"), 0);
    ASSERT_EQ(add_kv_to_file(kHide, "group", "b"), 0);
    EXPECT_EQ(read_file(on(2, kHide)), expect + "group a\ngroup b\n");
    ASSERT_EQ(delete_kv_and_sync(kHide, "group", "b"), 0);
    EXPECT_EQ(read_file(on(3, kHide)), expect + "group a\n");
}

TEST_F(KvFileTest, FailedSendLeavesThePreviousFile) {
    start_peers();
    const std::string before = "# kept as it was\nsamehost 0\nmirrorwait 30\n";
    write_file(kHide, before);
    // One peer out of two is enough to make a save fail: n2 still runs, but each of the four ways
    // of changing the file must now return -1.
    n3_.stop();
    testing::internal::CaptureStderr();
    EXPECT_EQ(modify_kv_in_file(kHide, "samehost", "1"), -1);
    EXPECT_EQ(add_kv_to_file(kHide, "new", "1"), -1);
    EXPECT_EQ(delete_kv_and_sync(kHide, "mirrorwait", std::nullopt), -1);
    EXPECT_EQ(com_write_kv_file_on_cluster(kHide, {{"a", "b"}}), -1);
    testing::internal::GetCapturedStderr();
    // The comment line is the telling part. It would be lost if the file were rebuilt from its
    // pairs, so putting it back has to use the saved bytes.
    EXPECT_EQ(read_file(kHide), before);
    EXPECT_TRUE(std::filesystem::exists(std::string(kHide) + ".bak"));

    // A file that did not exist before is not left behind.
    EXPECT_EQ(com_write_kv_file_on_cluster("/etc/ha.d/fresh.cf", {{"a", "b"}}), -1);
    EXPECT_FALSE(std::filesystem::exists("/etc/ha.d/fresh.cf"));
}

TEST_F(KvFileTest, OneKeyChanges) {
    write_file(cvha::HA_CF, "node n1 127.0.0.1\n");  // only this node: nothing to send to
    write_file(kHide, "nodes n1 n2 n3\nsolo 1\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_kv_to_file(kHide, "nodes", "n2"), -1);  // a word of the value
    EXPECT_EQ(modify_kv_in_file(kHide, "absent", "1"), -1);
    // Deletion has three outcomes: 0 for done, 2 when the key or value is not there, with a
    // warning and the file unchanged, and -1 for failure.
    EXPECT_EQ(delete_kv_and_sync(kHide, "nodes", "n9"), 2);
    EXPECT_EQ(delete_kv_and_sync(kHide, "absent", std::nullopt), 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Warning: The key 'absent' does not exist.\n"), std::string::npos);
    EXPECT_NE(err.find("Warning: The value 'n9' does not exist.\n"), std::string::npos);
    EXPECT_EQ(read_file(kHide), "nodes n1 n2 n3\nsolo 1\n");

    // Saving and sending fails on a one-node cluster and puts the file back ...
    EXPECT_EQ(modify_kv_in_file(kHide, "solo", "2"), -1);
    EXPECT_EQ(read_file(kHide), "nodes n1 n2 n3\nsolo 1\n");
    // ... while a deletion there keeps the local change with a notice.
    testing::internal::CaptureStderr();
    // The value n2 is matched against the words of "n1 n2 n3", and a match removes the whole pair,
    // not just that word. Only "solo 1" is left.
    EXPECT_EQ(delete_kv_and_sync(kHide, "nodes", "n2"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Notice: Remote node doesn't exist"),
              std::string::npos);
    EXPECT_EQ(read_file(kHide), "solo 1\n");
    // The only pair cannot be deleted.
    EXPECT_EQ(delete_kv_and_sync(kHide, "solo", std::nullopt), -1);
    EXPECT_EQ(read_file(kHide), "solo 1\n");
}

TEST_F(KvFileTest, XmlSavedWithoutBlankLinesAndSent) {
    start_peers();
    const char* path = "/etc/ha.d/haservices.xml";
    write_file(path, "<old/>\n");
    const std::string text = "<root>\n\n  <service name=\"s\"/>\n   \n<a>t</a></root>";
    // With no parse options libxml2 keeps whitespace between elements as text nodes, so the blank
    // lines are part of the tree and it is the save that has to drop them.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(com_save_xml_on_cluster(path, doc), 0);
    const std::string saved = read_file(path);
    EXPECT_EQ(saved.find("\n\n"), std::string::npos);
    EXPECT_NE(saved.find("<service name=\"s\"/>"), std::string::npos);
    EXPECT_EQ(read_file(on(2, path)), saved);
    EXPECT_EQ(read_file(on(3, path)), saved);
    EXPECT_EQ(count_child_nodes(xmlDocGetRootElement(doc), "service"), 1);
    EXPECT_EQ(count_member_nodes(xmlDocGetRootElement(doc)), 0);
    // A null parent gives -1, which keeps it apart from a real element without such children,
    // where the count is 0.
    EXPECT_EQ(count_child_nodes(nullptr, "service"), -1);

    n2_.stop();
    testing::internal::CaptureStderr();
    // The text differs from what was saved above, so finding it again after the failed send proves
    // that the previous file was put back.
    write_file(path, "<previous/>\n");
    EXPECT_EQ(com_save_xml_on_cluster(path, doc), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(path), "<previous/>\n");
    EXPECT_EQ(xml_save_without_blank_lines("/nodir/x.xml", doc), -1);
    // Saving neither frees the document nor makes it unusable: it is passed to three saves, two of
    // them failing, and still belongs to the caller.
    xmlFreeDoc(doc);
}

TEST_F(KvFileTest, RemoveOnEveryNode) {
    start_peers();
    // Commands of the peers start in their roots: a relative name is theirs.
    for (const auto& dir : {local_, roots_[0], roots_[1]}) write_file(dir + "/victim", "x");
    EXPECT_EQ(com_remove_file_on_cluster("victim"), 0);
    for (const auto& dir : {local_, roots_[0], roots_[1]}) {
        EXPECT_FALSE(std::filesystem::exists(dir + "/victim")) << dir;
    }
}

TEST_F(KvFileTest, ConfigurationComparedWithEveryNode) {
    testing::internal::CaptureStderr();
    write_file(cvha::HASERVICES_XML, "<root/>\n");
    EXPECT_EQ(check_ha_config_file_breakage(), 1);  // no other node answers
    start_peers();
    for (int n : {2, 3}) {
        write_file(on(n, cvha::HA_CF), admin_test::kThreeNodes);
        write_file(on(n, cvha::HASERVICES_XML), "<root/>\n");
    }
    EXPECT_EQ(check_ha_config_file_breakage(), 0);
    // One trailing space, which changes nothing for an XML reader, already counts as a difference,
    // because the files are compared as bytes and not by meaning.
    write_file(on(3, cvha::HASERVICES_XML), "<root/>\n ");
    EXPECT_EQ(check_ha_config_file_breakage(), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "The configuration file /etc/ha.d/haservices.xml has broken between our host and n3.\n"),
              std::string::npos);

    EXPECT_EQ(com_diff_file(cvha::HA_CF, cvha::HA_CF), 0);
    // Differing files promise only a non-zero result, so no particular value is expected. A
    // missing file gives -1 and a message.
    EXPECT_NE(com_diff_file(cvha::HA_CF, cvha::HASERVICES_XML), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(com_diff_file(cvha::HA_CF, "/etc/ha.d/none"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No such file /etc/ha.d/none.\n");
}

}  // namespace
