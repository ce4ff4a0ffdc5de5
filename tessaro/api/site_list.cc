// Decoding of a "sites/list" page. A page of a hundred site records parses
// into a JSON tree several times the size of the records decoded from it, so
// each element of "sites" is decoded as soon as the parser has read it and
// dropped from the tree: one site's tree is held at a time. The outcome is
// that of DecodeRecord's rules applied to the whole answer.
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "tessaro/api/site.h"

namespace tessaro {

namespace {

using Event = Json::parse_event_t;

// One array given under a key that names the "sites" member, decoded element
// by element.
struct StreamedSites {
  std::vector<SiteStatusResponse> sites;
  base::Status error;  // of the first element that did not decode
};

// The parser callback. Depth 0 is the answer, 1 its members, 2 the elements
// of an array member.
class SitesStream {
 public:
  bool operator()(int depth, Event event, Json& parsed) {
    if (depth == 0) {
      if (event == Event::object_start) top_is_object_ = true;
      return true;
    }
    if (!top_is_object_) return true;
    if (depth == 1) {
      if (event == Event::key) {
        key_ = parsed.get<std::string>();
        current_ = nullptr;
      } else if (event == Event::array_start && record_internal::EqualFoldAscii(key_, "sites")) {
        current_ = &(members_[key_] = StreamedSites{});
      } else if (event == Event::array_end) {
        current_ = nullptr;
      }
      return true;
    }
    if (current_ == nullptr) return true;
    // The nesting the element reaches; past the limit ParseAnswer fails the
    // answer, and decoding it could exhaust the stack.
    bool opens = event == Event::object_start || event == Event::array_start;
    deepest_ = std::max(deepest_, static_cast<size_t>(depth) + (opens ? 1 : 0));
    bool element_done = depth == 2 && (event == Event::object_end || event == Event::array_end ||
                                       event == Event::value);
    if (!element_done) return true;
    if (current_->error.ok() && deepest_ <= record_internal::kMaxDepth) {
      SiteStatusResponse site;
      current_->error = record_internal::DecodeInto(
          parsed, site, "sites[" + std::to_string(current_->sites.size()) + "]");
      current_->sites.push_back(std::move(site));
    }
    deepest_ = 0;
    return false;  // dropped from the tree
  }

  // The last array given under each key.
  std::map<std::string, StreamedSites>& members() { return members_; }

 private:
  bool top_is_object_ = false;
  std::string key_;
  StreamedSites* current_ = nullptr;
  size_t deepest_ = 0;
  std::map<std::string, StreamedSites> members_;
};

}  // namespace

template <>
base::Result<SiteListResponse> DecodeRecord<SiteListResponse>(std::string_view text) {
  SitesStream stream;
  Json j;
  base::Status st = record_internal::ParseAnswer(
      text, &j,
      [&stream](int depth, Event event, Json& parsed) { return stream(depth, event, parsed); });
  if (!st.ok()) return st;
  SiteListResponse out{};
  if (!j.is_object()) {
    if (st = record_internal::DecodeInto(j, out, ""); !st.ok()) return st;
    return out;
  }
  // Member by member in the answer's order, as the decoder of every record
  // goes, the first failing member deciding the error.
  for (auto it = j.begin(); it != j.end(); ++it) {
    auto streamed = stream.members().find(it.key());
    if (streamed != stream.members().end() && it.value().is_array()) {
      if (!streamed->second.error.ok()) return streamed->second.error;
      out.Sites = std::move(streamed->second.sites);
      continue;
    }
    Json member = Json::object();
    member[it.key()] = std::move(it.value());
    if (st = record_internal::DecodeInto(member, out, ""); !st.ok()) return st;
  }
  return out;
}

}  // namespace tessaro
