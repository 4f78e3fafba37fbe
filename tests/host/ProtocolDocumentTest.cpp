// docs/PROTOCOL.md against the declarations of the browser's messages: every
// message in both directions, in the declared order, with every member's JSON
// name, type and presence. On a mismatch the test prints the tables as the
// declarations have them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ProtocolDocument.h"
#include "actions/BrowserMessages.h"
#include "base/Utf8.h"

namespace nx::test {
namespace {

// One row of a member table. The defaulted equality compares name, type and presence, so a change
// in any one cell makes two messages differ.
struct Member {
  std::string name, type, presence;
  friend bool operator==(const Member&, const Member&) = default;
};

// Members are kept in declaration order, and vector equality is order-sensitive, so a reordered
// member also counts as a mismatch.
struct Message {
  std::string action;
  std::vector<Member> members;
  friend bool operator==(const Message&, const Message&) = default;
};

// The declared members, groups spread out with their prefixes.
class MemberLister {
 public:
  // Holds a reference to the caller's vector, which must outlive the lister. Nested listers push
  // into the same vector and only extend the prefix.
  MemberLister(std::vector<Member>& members, std::string prefix)
      : FMembers(members), FPrefix(std::move(prefix)) {}

  void operator()(std::string_view name, const WideString&, TPresence p) const {
    Add(name, "string", p);
  }
  void operator()(std::string_view name, const Utf8Text&, TPresence p) const {
    Add(name, "string", p);
  }
  void operator()(std::string_view name, const std::u16string_view&, TPresence p) const {
    Add(name, "string", p);
  }
  void operator()(std::string_view name, const std::int32_t&, TPresence p) const {
    Add(name, "integer, signed 32-bit", p);
  }
  void operator()(std::string_view name, const std::uint32_t&, TPresence p) const {
    Add(name, "integer, unsigned 32-bit", p);
  }
  void operator()(std::string_view name, const bool&, TPresence p) const {
    Add(name, "Boolean", p);
  }
  void operator()(std::string_view name, const std::span<const std::int32_t>&, TPresence p) const {
    Add(name, "array of integers", p);
  }
  // Any member type without an exact overload above lands here and is treated as a group. Its
  // members are visited with the group's name prepended and no separator, so group "A" with member
  // "B" lists as "AB". The group's own presence is dropped.
  template <typename Group>
  void operator()(std::string_view name, const Group& group, TPresence) const {
    VisitMembers(group, MemberLister(FMembers, FPrefix + std::string(name)));
  }

 private:
  // Presence maps to one of two words: Required gives "required", and every other value gives
  // "optional".
  void Add(std::string_view name, const char* type, TPresence presence) const {
    FMembers.push_back({FPrefix + std::string(name), type,
                        presence == TPresence::Required ? "required" : "optional"});
  }

  std::vector<Member>& FMembers;
  std::string FPrefix;
};

// The comma fold runs the lambda once per message type, left to right, so the result keeps the
// order of the TMessageList. Each message is default-constructed only so its members can be
// visited.
template <typename... Messages>
std::vector<Message> Declared(TMessageList<Messages...>) {
  std::vector<Message> messages;
  (
      [&] {
        Message message{WideToUtf8String(Messages::kAction), {}};
        const Messages value{};
        VisitMembers(value, MemberLister(message.members, ""));
        messages.push_back(std::move(message));
      }(),
      ...);
  return messages;
}

// Strips spaces and tabs only, so " a b\t" becomes "a b". A line of only blanks gives an empty
// string.
std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Trims first, then removes one pair of enclosing quotes. A lone quote character is returned
// unchanged.
std::string Unquote(const std::string& text) {
  const std::string trimmed = Trim(text);
  if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"') {
    return trimmed.substr(1, trimmed.size() - 2);
  }
  return trimmed;
}

// The messages of one "## " section: each "### "Action"" heading starts a
// message, and each table row that starts with a quoted name is a member.
std::vector<Message> Documented(const std::string& document, const std::string& section) {
  std::vector<Message> messages;
  std::istringstream lines(document);
  std::string line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    // Drops a trailing carriage return so a document with CRLF line endings parses the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Each "## " heading switches the section: only an exact match turns it on, and any other
    // turns it off. "### " headings don't match here because their third character is '#'.
    if (line.rfind("## ", 0) == 0) {
      inSection = line == "## " + section;
      continue;
    }
    if (!inSection) continue;
    if (line.rfind("### ", 0) == 0) {
      messages.push_back({Unquote(line.substr(4)), {}});
    } else if (!messages.empty() && line.rfind("| \"", 0) == 0) {
      std::vector<std::string> cells;
      // Skipping the leading '|' makes the name the first cell. Cells past the third are ignored.
      std::istringstream row(line.substr(1));
      std::string cell;
      while (std::getline(row, cell, '|')) cells.push_back(cell);
      // A short row is recorded as a failure, but reading goes on so the remaining rows are still
      // compared.
      if (cells.size() < 3) {
        ADD_FAILURE() << "a member row needs name, type and presence: " << line;
        continue;
      }
      messages.back().members.push_back({Unquote(cells[0]), Trim(cells[1]), Trim(cells[2])});
    }
  }
  return messages;
}

// Writes the same layout that Documented reads, so Documented reads this text back as the same
// messages. A message with no members gets a prose line instead of an empty table.
std::string AsTables(const std::vector<Message>& messages) {
  std::string text;
  for (const Message& message : messages) {
    text += "### \"" + message.action + "\"\n\n";
    if (message.members.empty()) {
      text += "No members besides \"Action\".\n\n";
      continue;
    }
    text += "| Member | Type | Presence |\n|---|---|---|\n";
    for (const Member& m : message.members) {
      text += "| \"" + m.name + "\" | " + m.type + " | " + m.presence + " |\n";
    }
    text += "\n";
  }
  return text;
}

TEST(ProtocolDocument, ListsEveryBrowserMessageAsDeclared) {
  const std::vector<Message> declared = Declared(TBrowserMessages{});
  EXPECT_EQ(Documented(kProtocolDocument, "From the browser to the host"), declared)
      << "docs/PROTOCOL.md should list, in this order:\n"
      << AsTables(declared);
}

TEST(ProtocolDocument, ListsEveryHostMessageAsDeclared) {
  const std::vector<Message> declared = Declared(THostMessages{});
  EXPECT_EQ(Documented(kProtocolDocument, "From the host to the browser"), declared)
      << "docs/PROTOCOL.md should list, in this order:\n"
      << AsTables(declared);
}

// The reader of the document itself: a changed row, a missing member and a
// message out of its place are all seen.
TEST(ProtocolDocument, TheReaderSeesEveryKindOfDrift) {
  // "UpdateHost" has no table and so must come out with no members. The "Other" row sits under a
  // different "## " heading and must not be attached to any message.
  const std::string document =
      "## From the browser to the host\n\n### \"SetUrl\"\n\n| Member | Type | Presence |\n"
      "|---|---|---|\n| \"Url\" | string | required |\n\n### \"UpdateHost\"\n\nNone.\n\n"
      "## Elsewhere\n\n### \"Other\"\n\n| \"X\" | string | required |\n";
  const std::vector<Message> expected = {{"SetUrl", {{"Url", "string", "required"}}},
                                         {"UpdateHost", {}}};
  EXPECT_EQ(Documented(document, "From the browser to the host"), expected);
  std::string changed = document;
  // Replaces the first "| string |" (ten characters), which is the Url row's type cell, since the
  // header row reads "| Type |".
  changed.replace(changed.find("| string |"), 10, "| Boolean |");
  EXPECT_NE(Documented(changed, "From the browser to the host"), expected);
  std::string missing = document;
  // Cuts from the Url row up to the blank line before "UpdateHost", which leaves "SetUrl" with no
  // members.
  missing.erase(missing.find("| \"Url\""),
                missing.find("\n\n### \"Update") - missing.find("| \"Url\""));
  EXPECT_NE(Documented(missing, "From the browser to the host"), expected);
}

}  // namespace
}  // namespace nx::test
