/*
 * Turns commands into bytes and back with code generated from the variant's list of kinds. Writing
 * visits the held kind and puts out its tag, then its fields in order. Reading takes one tag byte,
 * looks up the kind's index in a 256-entry table and calls the reader instantiated for that index.
 * Both tables are built at compile time from the same variant order, so they stay in step when
 * kinds are added or moved.
 */
#include "proto/command.hpp"

#include <array>
#include <optional>

#include "util/log.hpp"

namespace orvane::proto {

namespace {

constexpr std::size_t kVariantCount = std::variant_size_v<Command::Variant>;

template <std::size_t I> using Alt = std::variant_alternative_t<I, Command::Variant>;

// Tag byte -> variant index (or -1).
constexpr std::array<int, 256> make_tag_table() {
    std::array<int, 256> table{};
    // Zero is a valid index (Resume), so unassigned bytes need another mark than the zeros the
    // array starts with.
    for (auto& t : table)
        t = -1;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((table[Alt<I>::kTag] = static_cast<int>(I)), ...);
    }
    (std::make_index_sequence<kVariantCount>{});
    return table;
}

constexpr std::array<int, 256> kTagTable = make_tag_table();

// The 37 tags must be distinct.
static_assert([] {
    // A tag used twice overwrites its first entry, so 37 kinds would fill only 36 slots and the
    // build stops.
    int n = 0;
    for (int t : kTagTable)
        n += t >= 0;
    return n;
}() == static_cast<int>(kVariantCount));

template <class K> Result<Command> read_kind(load::BufReader& r) {
    K kind;
    std::optional<Error> failure;
    std::apply(
        [&](auto&... field) {
            // Kinds without fields expand to no call at all, which would leave this lambda unused.
            [[maybe_unused]] auto one = [&](auto& f) {
                // After one field fails the read position means nothing for the next, so the rest
                // are skipped and the first error is kept.
                if (failure)
                    return;
                auto got = load::from_bytes<std::decay_t<decltype(f)>>(r);
                if (!got.ok())
                    failure = got.take_error();
                else
                    f = std::move(got).value();
            };
            (one(field), ...);
        },
        kind.fields());
    if (failure)
        return std::move(*failure);
    return Command(std::move(kind));
}

using Reader = Result<Command> (*)(load::BufReader&);

constexpr std::array<Reader, kVariantCount> kReaders =
    []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Reader, kVariantCount>{&read_kind<Alt<I>>...};
}
(std::make_index_sequence<kVariantCount>{});

} // namespace

std::uint8_t Command::tag() const {
    return std::visit([](const auto& k) { return std::decay_t<decltype(k)>::kTag; }, v);
}

const char* Command::name() const {
    return std::visit([](const auto& k) { return std::decay_t<decltype(k)>::kName; }, v);
}

bool Command::operator==(const Command& other) const {
    // std::get below throws if the other command holds a different kind.
    if (v.index() != other.v.index())
        return false;
    return std::visit(
        [&](const auto& a) {
            const auto& b = std::get<std::decay_t<decltype(a)>>(other.v);
            return a.fields() == b.fields();
        },
        v);
}

Status Command::to_bytes(load::ByteSink& sink) const {
    return std::visit(
        [&](const auto& kind) -> Status {
            ORVANE_TRY(load::write_u8(sink, std::decay_t<decltype(kind)>::kTag));
            Status status;
            std::apply(
                [&](const auto&... field) {
                    // The tag is already written here, so a failing field can leave part of a
                    // command in the sink.
                    [[maybe_unused]] auto one = [&](const auto& f) {
                        if (status.ok())
                            status = load::to_bytes(f, sink);
                    };
                    (one(field), ...);
                },
                kind.fields());
            return status;
        },
        v);
}

Result<Command> Command::from_bytes(load::BufReader& r) {
    ORVANE_TRY_ASSIGN(std::uint8_t tag, r.read_u8());
    int index = kTagTable[tag];
    if (index < 0) {
        log::warn(kUnexpectedByteWarning);
        return Command(Stop{});
    }
    return kReaders[static_cast<std::size_t>(index)](r);
}

Result<std::optional<Command>> Command::from_bytes_or_unknown(load::BufReader& r) {
    ORVANE_TRY_ASSIGN(std::uint8_t tag, r.read_u8());
    int index = kTagTable[tag];
    // Nullopt is a success value; a failed read of the tag or of a field is still returned as an
    // error.
    if (index < 0)
        return std::optional<Command>();
    ORVANE_TRY_ASSIGN(Command command, kReaders[static_cast<std::size_t>(index)](r));
    return std::optional<Command>(std::move(command));
}

} // namespace orvane::proto
