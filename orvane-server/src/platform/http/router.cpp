// Routing by method and path, typed path parameters, response helpers and the event format.
#include <memory>
#include <string>
#include <utility>

#include "load/bytes.hpp"
#include "platform/http/http.hpp"
#include "util/parse.hpp"

namespace orvane::platform::http {

namespace {

std::vector<std::string> split_path(std::string_view path) {
    // "/a/b" -> {"a", "b"}; "/" -> {""}: the root is one empty segment, so "/" and "/x/" differ
    // from "" and "/x".
    std::vector<std::string> out;
    if (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    // Each slash closes a segment and the rest forms the last one, so the result is never empty. A
    // trailing slash adds an empty segment: "/x/" gives {"x", ""}, which has a different length
    // from {"x"}.
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            out.emplace_back(path.substr(start));
            return out;
        }
        out.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

// "%41" -> "A"; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text, so a cut-off "%4" at the end is copied as it
        // stands.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Together with the loop's own step this passes all three characters. Decoded
                // output is not scanned again, so "%2541" becomes "%41" and not "A".
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

bool is_param(const std::string& segment) {
    // A lone ":" has no name and counts as literal text.
    return segment.size() > 1 && segment.front() == ':';
}

// Literal segments must be equal; a parameter takes one non-empty segment.
bool matches(const std::vector<std::string>& pattern, const std::vector<std::string>& path) {
    if (pattern.size() != path.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (is_param(pattern[i])) {
            // Without this, "/x/:id" would also claim "/x/", whose last segment is empty.
            if (path[i].empty())
                return false;
        } else if (pattern[i] != path[i]) {
            // The path is compared before percent-decoding, so "%61" does not equal a literal "a".
            return false;
        }
    }
    return true;
}

const char* method_name(Method m) {
    switch (m) {
    case Method::Get:
        return "GET";
    case Method::Post:
        return "POST";
    case Method::Other:
        break;
    }
    return "";
}

Response method_not_allowed(const std::string& allow) {
    Response r = Response::error(405, "Method Not Allowed");
    r.headers.emplace_back("Allow", allow);
    return r;
}

} // namespace

// ------------------------------------------------------------------------------------ responses

Response Response::html(std::string body) {
    Response r;
    r.content_type = "text/html; charset=utf-8";
    r.body = std::move(body);
    return r;
}

Response Response::empty() {
    return Response{};
}

Response Response::error(int status, std::string text) {
    Response r;
    r.status = status;
    r.content_type = "text/plain; charset=utf-8";
    r.body = std::move(text);
    return r;
}

Response Response::event_stream(std::shared_ptr<EventSource> source) {
    Response r;
    r.content_type = "text/event-stream";
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.events = std::move(source);
    return r;
}

std::string format_event(const Event& event) {
    std::string out = "event:";
    // A line break in the name would end the field early; names never carry one.
    for (char c : event.name)
        if (c != '\n' && c != '\r')
            out.push_back(c);
    out.push_back('\n');
    std::string_view data = event.data;
    std::size_t start = 0;
    while (true) {
        std::size_t brk = data.find_first_of("\r\n", start);
        out += "data:";
        if (brk == std::string_view::npos) {
            out.append(data.substr(start));
            out.push_back('\n');
            break;
        }
        // For "a\r\nb" the break is at 1 and the next start is 3, giving "data:a" and "data:b". A
        // text that ends in a break yields a last, empty "data:" line.
        out.append(data.substr(start, brk - start));
        out.push_back('\n');
        // A carriage return and line feed together are one line break.
        start =
            brk + ((data[brk] == '\r' && brk + 1 < data.size() && data[brk + 1] == '\n') ? 2 : 1);
    }
    out.push_back('\n');
    return out;
}

EventBytes make_event_bytes(const Event& event) {
    return std::make_shared<const std::string>(format_event(event));
}

// --------------------------------------------------------------------------------------- router

void Router::add(Method method, std::string pattern, Handler handler,
                 std::vector<ParamKind> kinds) {
    Route r{method, split_path(pattern), {}, std::move(handler)};
    std::size_t k = 0;
    // One kind is stored for each parameter and surplus kinds are ignored, so handle can index
    // kinds by parameter without a bounds check.
    for (const auto& seg : r.segments)
        if (is_param(seg))
            r.kinds.push_back(k < kinds.size() ? kinds[k++] : ParamKind::Text);
    routes_.push_back(std::move(r));
}

Router& Router::get(std::string pattern, Handler handler, std::vector<ParamKind> kinds) {
    add(Method::Get, std::move(pattern), std::move(handler), std::move(kinds));
    return *this;
}

Router& Router::post(std::string pattern, Handler handler, std::vector<ParamKind> kinds) {
    add(Method::Post, std::move(pattern), std::move(handler), std::move(kinds));
    return *this;
}

Router& Router::fallback_get(Handler handler) {
    fallback_get_ = std::move(handler);
    return *this;
}

Response Router::handle(Request& request) const {
    auto path = split_path(request.path);
    const Route* chosen = nullptr;
    std::string allow;
    // The first route that fits both path and method wins, so a literal route must be registered
    // before a parameter route that would also take its path. Routes that fit only the path are
    // gathered for the Allow header.
    for (const auto& r : routes_) {
        if (!matches(r.segments, path))
            continue;
        if (r.method == request.method) {
            chosen = &r;
            break;
        }
        // The substring test keeps a method from being listed twice when several patterns fit; it
        // works because neither "GET" nor "POST" contains the other.
        if (allow.find(method_name(r.method)) == std::string::npos)
            allow += (allow.empty() ? "" : ",") + std::string(method_name(r.method));
    }
    if (!chosen) {
        // Checked before the fallback, so a GET to a path registered only for POST answers 405 and
        // does not reach the fallback handler.
        if (!allow.empty())
            return method_not_allowed(allow);
        if (!fallback_get_)
            return Response::error(404, "Not Found");
        if (request.method != Method::Get)
            return method_not_allowed("GET");
        request.params.clear();
        return fallback_get_(request);
    }

    request.params.clear();
    // Counts parameters while i counts segments: for "/a/:x" the parameter is at i = 1 and k = 0.
    std::size_t k = 0;
    for (std::size_t i = 0; i < chosen->segments.size(); ++i) {
        if (!is_param(chosen->segments[i]))
            continue;
        // Decoding comes after the split, so "%2F" in a segment becomes a slash inside the value
        // and does not add a segment.
        std::string text = percent_decode(path[i]);
        if (chosen->kinds[k++] == ParamKind::U64) {
            auto v = parse_decimal_u64(text);
            if (!v)
                return Response::error(400, "Invalid URL: a path parameter is not an unsigned "
                                            "64-bit number");
            request.params.emplace_back(*v);
        } else {
            // Decoding can produce any byte; "%FF" yields one that never occurs in UTF-8.
            if (!load::is_valid_utf8(text))
                return Response::error(400, "Invalid URL: path parameter is not valid UTF-8");
            request.params.emplace_back(std::move(text));
        }
    }
    // Reached only when every parameter parsed, so params holds one value per parameter, of the
    // kind the route asked for.
    return chosen->handler(request);
}

} // namespace orvane::platform::http
