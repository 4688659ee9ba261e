#pragma once
// NPC search by name (with and without title dots), ranked by a free-text location.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarn/map_db.hpp"

namespace brimble::zarn {

// The search texts a location description is broken into, in ranking order.
std::vector<std::string> build_location_variants(const std::optional<std::string>& location);

// The SQL condition for `count` variants whose parameters start at ?first.
std::string location_condition(std::size_t count, int first);

// The statement for `variants` location variants, in the distance or the plain form.
std::string npc_search_sql(std::size_t variants, bool distance_form);

// The two name patterns: titles without their dots, and with them.
std::pair<std::string, std::string> npc_name_patterns(const std::string& query);

std::vector<ZarnNpc> search_npcs(const MapDb& db, const std::string& query,
                                 const std::optional<std::string>& player_room_id,
                                 const std::optional<std::string>& location);

}  // namespace brimble::zarn
