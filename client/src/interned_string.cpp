#include "client/src/interned_string.hpp"

#include <mutex>
#include <unordered_map>

namespace zv::client {
namespace {

// InternTable: the process's texts, each held weakly so that unused texts are released; a
// table entry's key views the text it refers to.
class InternTable {
 public:
  static InternTable& instance() {
    static auto* table = new InternTable();  // never destroyed: texts may die after main
    return *table;
  }

  std::shared_ptr<const std::string> intern(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(text); it != entries_.end()) {
      if (auto live = it->second.lock()) {
        return live;
      }
      // Its last holder is on the way out; its release finds this entry replaced.
      entries_.erase(it);
    }
    std::shared_ptr<const std::string> owned(new std::string(text),
                                             [this](const std::string* p) { release(p); });
    entries_.emplace(*owned, owned);
    return owned;
  }

 private:
  void release(const std::string* text) {
    {
      std::lock_guard lock(mutex_);
      const auto it = entries_.find(*text);
      // An expired entry is this text's, or that of a copy released just as well; a live one
      // was made since and stays.
      if (it != entries_.end() && it->second.expired()) {
        entries_.erase(it);
      }
    }
    delete text;
  }

  std::mutex mutex_;
  std::unordered_map<std::string_view, std::weak_ptr<const std::string>> entries_;
};

}  // namespace

InternedString::InternedString(std::string_view text)
    : text_(InternTable::instance().intern(text)) {}

}  // namespace zv::client
