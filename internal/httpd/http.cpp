/*
 * Shared HTTP helpers: a cancellation signal that fires its callbacks once, ASCII case-insensitive
 * comparison, percent-decoding and query lookup, an ordered header list, and a Responder that
 * delivers at most one response. Cancellation and Responder hold the thread and lifetime rules.
 * Query is built on PercentDecode, and Headers matches names through EqualFold.
 */
#include "internal/httpd/http.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "internal/sync/mutex.hpp"

namespace corvane::httpd {

bool Cancellation::Cancelled() const {
  sync::Lock lock(mu_);
  return cancelled_;
}

void Cancellation::OnCancel(std::function<void()> fn) {
  {
    sync::Lock lock(mu_);
    if (!cancelled_) {
      fns_.push_back(std::move(fn));
      return;
    }
  }
  // After cancellation, fn is not stored but runs at once on the caller's thread.
  fn();
}

void Cancellation::Cancel() {
  std::vector<std::function<void()>> fns;
  {
    sync::Lock lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    fns.swap(fns_);
  }
  // Callbacks run once each, on the cancelling thread, with mu_ released, so they may call back
  // into this object. A second Cancel finds cancelled_ set and returns.
  for (auto& fn : fns) fn();
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text, Plus plus) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && plus == Plus::kBlank) {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      // A '%' needs two characters after it. For "ab%4", i is 2 and 2+2 >= 4, so the text is
      // rejected; "%4A" gives 4*16+10 = 74.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return out;
}

QueryParam Request::Query(std::string_view name) const {
  const size_t q = target.find('?');
  if (q == std::string::npos) return {};
  std::string_view query = std::string_view(target).substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    // Names are decoded before comparing, so "a%62=1" matches "ab". A name with a bad escape
    // becomes nullopt and never matches. The first matching pair wins.
    if (PercentDecode(pair.substr(0, eq), Plus::kBlank) != name) continue;
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    // A pair without '=' is present with an empty value. A bad escape in the value gives present
    // with no value.
    return {true, PercentDecode(value, Plus::kBlank)};
  }
  return {};
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // For "  ab \n", first is 2 and the last non-space is at 3, giving "ab".
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Set(std::string name, std::string value) {
  // Every case-insensitive match goes first, so the new field is the only one and sits at the end.
  Del(name);
  Add(std::move(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
}

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (EqualFold(n, name)) return v;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return EqualFold(f.first, name); });
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : fields_) {
    if (EqualFold(n, name)) out.push_back(v);
  }
  return out;
}

void PlainError(Response& res, int status, std::string_view text) {
  res.status = status;
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.body = std::string(text) + "\n";
}

// Dropped unanswered, such a Responder delivers a bare 500.
Responder::Responder(Done done) : done_(std::move(done)) { fallback_.status = 500; }

Responder::Responder(Done done, Response fallback)
    : done_(std::move(done)), fallback_(std::move(fallback)) {}

// A moved-from function object is left unspecified: empty it explicitly.
Responder::Responder(Responder&& other) noexcept
    : done_(std::exchange(other.done_, nullptr)), fallback_(std::move(other.fallback_)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The replaced callback gets its own fallback before the new one is taken.
    if (done_) std::exchange(done_, nullptr)(std::move(fallback_));
    done_ = std::exchange(other.done_, nullptr);
    fallback_ = std::move(other.fallback_);
  }
  return *this;
}

Responder::~Responder() {
  if (done_) std::exchange(done_, nullptr)(std::move(fallback_));
}

void Responder::operator()(Response res) {
  // Only the first call delivers; later calls and the destructor find done_ empty.
  if (done_) std::exchange(done_, nullptr)(std::move(res));
}

}  // namespace corvane::httpd
