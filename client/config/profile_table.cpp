/*
 * Keeps up to 256 settings in one fixed block of entries, found by linear scan. Storing reuses a
 * matching entry or takes the lowest free one, and freeing releases every text and the block.
 */
#include "client/config/profile_table.h"

#include "wire/wire_text.h"

#include "client/errors/raise.h"
#include "client/text/compare_no_case.h"
#include "platform/runtime/memory.h"
#include "wire/error_keys.h"

#include <cstring>

namespace kel {

namespace {

char* CopyText(std::string_view text)
{
    char* copy = static_cast<char*>(rt::allocate(text.size() + 1));
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

}  // namespace

ProfileTable& Profile()
{
    // One table per process, made at the first call.
    static ProfileTable table;
    return table;
}

void ProfileTableSetUp(ProfileTable& table)
{
    // On allocation failure the table is left untouched and unready.
    void* block = rt::allocateOrNull(profileCapacity * sizeof(ProfileEntry));
    if (!block) {
        RaiseClientError(nullptr, ErrorKind::KEL, SubCode::OutOfMemory, TextKey::InitializeMarking,
                         TextKey::MarkingStructures);
        return;
    }
    table.entries = static_cast<ProfileEntry*>(block);
    for (size_t i = 0; i < profileCapacity; ++i)
        table.entries[i] = ProfileEntry{nullptr, nullptr, nullptr};
    table.profileReady = 1;
}

std::optional<size_t> ProfileFind(const ProfileTable& table, std::string_view connection, std::string_view key)
{
    for (size_t i = 0; i < profileCapacity; ++i) {
        const ProfileEntry& e = table.entries[i];
        // Free entries, those without a key, are skipped.
        if (!e.key)
            continue;
        if (CompareNoCase(e.key, key) == 0 && CompareNoCase(TextOf(e.connection), connection) == 0)
            return i;
    }
    return std::nullopt;
}

int ProfileStore(ProfileTable& table, std::string_view connection, std::string_view key, std::string_view value)
{
    std::optional<size_t> found = ProfileFind(table, connection, key);
    if (!found) {
        // A new setting takes the lowest free entry; with none, the table is unchanged and 0 is
        // returned.
        for (size_t i = 0; i < profileCapacity && !found; ++i) {
            if (!table.entries[i].key)
                found = i;
        }
        if (!found)
            return 0;
    }
    ProfileEntry& e = table.entries[*found];
    // A replaced entry keeps its own connection and key texts. Only a fresh entry gets copies, and
    // an empty connection stays absent.
    if (!e.connection && !connection.empty())
        e.connection = CopyText(connection);
    if (!e.key)
        e.key = CopyText(key);
    // The previous value is released before the new copy is stored.
    rt::release(e.value);
    e.value = CopyText(value);
    return 1;
}

std::optional<std::string_view> ProfileGetValue(const ProfileTable& table, std::string_view connection,
                                                std::string_view key)
{
    std::optional<size_t> found = ProfileFind(table, connection, key);
    if (!found)
        return std::nullopt;
    // The view points into the entry's own copy, so it holds only until that entry is replaced or
    // the table is freed.
    return TextOf(table.entries[*found].value);
}

void ProfileFreeAll(ProfileTable& table)
{
    if (!table.profileReady)
        return;
    for (size_t i = 0; i < profileCapacity; ++i) {
        ProfileEntry& e = table.entries[i];
        rt::release(e.connection);
        rt::release(e.key);
        rt::release(e.value);
    }
    rt::release(table.entries);
    table.entries = nullptr;
    table.profileReady = 0;
}

}  // namespace kel
