#include "app/runtime_descriptor.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace larkspire {
namespace {

using json = nlohmann::json;

// Accepts exactly one object and records its three members; nested values are only allowed
// (and skipped) under other names.
class DescriptorReader : public nlohmann::json_sax<json> {
 public:
  enum class Member { kNone, kParentPid, kHost, kPort, kOther };

  bool null() override {
    return scalar([&] { return member_ == Member::kParentPid; });
  }
  bool boolean(bool) override {
    return scalar([] { return false; });
  }
  bool number_integer(number_integer_t v) override { return integer(v < 0, v, 0); }
  bool number_unsigned(number_unsigned_t v) override { return integer(false, 0, v); }
  bool number_float(number_float_t, const string_t&) override {
    return scalar([] { return false; });
  }
  bool string(string_t& v) override {
    return scalar([&] {
      if (member_ != Member::kHost) return false;
      host_ = std::move(v);
      return true;
    });
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return depth_ >= 1 && open(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    auto seen_before = [&](bool& seen) {
      const bool twice = seen;
      seen = true;
      return twice;
    };
    if (name == "parent_pid") {
      member_ = Member::kParentPid;
      return !seen_before(seen_parent_pid_);
    }
    if (name == "host") {
      member_ = Member::kHost;
      return !seen_before(seen_host_);
    }
    if (name == "port") {
      member_ = Member::kPort;
      return !seen_before(seen_port_);
    }
    member_ = Member::kOther;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  std::optional<RuntimeDescriptor> result() const {
    if (!complete_ || !host_ || !port_) return std::nullopt;
    return RuntimeDescriptor{parent_pid_, *host_, *port_};
  }

 private:
  // A value directly inside the object is checked by `accept`; deeper ones belong to a
  // skipped member. A bare value at the top is not an object.
  template <class Accept>
  bool scalar(Accept accept) {
    if (depth_ == 0) return false;
    if (depth_ > 1 || member_ == Member::kOther) return true;
    return accept();
  }

  bool integer(bool negative, std::int64_t signed_value, std::uint64_t unsigned_value) {
    return scalar([&] {
      if (member_ == Member::kPort) {
        if (negative || unsigned_value > std::numeric_limits<std::uint16_t>::max()) return false;
        port_ = static_cast<std::uint16_t>(unsigned_value);
        return true;
      }
      if (member_ == Member::kParentPid) {
        if (negative) {
          parent_pid_ = signed_value;
          return true;
        }
        if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return false;
        parent_pid_ = static_cast<std::int64_t>(unsigned_value);
        return true;
      }
      return false;
    });
  }

  bool open() {
    if (depth_ == 1 && member_ != Member::kOther) return false;  // a known member is no container
    ++depth_;
    return true;
  }

  bool close() {
    if (--depth_ == 0) complete_ = true;
    return true;
  }

  int depth_ = 0;
  Member member_ = Member::kNone;
  bool seen_parent_pid_ = false, seen_host_ = false, seen_port_ = false;
  bool complete_ = false;
  std::optional<std::int64_t> parent_pid_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
};

}  // namespace

std::optional<RuntimeDescriptor> parse_runtime_descriptor(std::string_view text) {
  // The parser would skip a byte order mark; it is not white space, so it is refused here.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The parser takes a NUL for the end of the input and would ignore whatever follows it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  DescriptorReader reader;
  // Strict: after the value only white space may follow.
  if (!json::sax_parse(text, &reader, json::input_format_t::json, true, false)) {
    return std::nullopt;
  }
  return reader.result();
}

std::string base_url(const RuntimeDescriptor& descriptor) {
  return "http://" + descriptor.host + ":" + std::to_string(descriptor.port);
}

}  // namespace larkspire
