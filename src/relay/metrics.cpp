/*
 * Renders relayMetrics as Prometheus text. Each gauge and each labelled counter gets its HELP and
 * TYPE lines, then sample lines. A labelled counter gets one sample per map entry, in the map's
 * sorted key order. The two byte totals go out as one counter with a direction label.
 */
#include "relay/metrics.h"

namespace tolvane::relay {
namespace {

void gauge(std::string& out, const char* name, const char* help, std::int64_t v) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n" + name + " " +
         std::to_string(v) + "\n";
}

void labelled(std::string& out, const char* name, const char* help, const char* label,
              const std::map<std::string, std::uint64_t>& values) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n";
  // An empty map writes only the HELP and TYPE lines, so an outcome that has not happened yet has
  // no sample at all.
  for (const auto& [k, v] : values) out += std::string(name) + "{" + label + "=\"" + k + "\"} " + std::to_string(v) + "\n";
}

}  // namespace

std::string prometheusText(const relayMetrics& m) {
  std::string out;
  gauge(out, "tolvane_relay_agents_online", "Agents registered at this relay.", m.agentsOnline);
  gauge(out, "tolvane_relay_viewers_connected", "Viewer connections.", m.viewersConnected);
  gauge(out, "tolvane_relay_sessions_open", "Requests forwarded and not yet ended.", m.sessionsOpen);
  labelled(out, "tolvane_relay_requests_total", "Viewer requests by outcome.", "outcome", m.requests);
  labelled(out, "tolvane_relay_rejections_total", "Refusals by the limit that caused them.", "limit", m.rejections);
  labelled(out, "tolvane_relay_registrations_total", "Agent registrations by outcome.", "outcome", m.registrations);
  // Building a std::map here puts to-agent before to-viewer in the output.
  labelled(out, "tolvane_relay_bytes_relayed_total", "Payload bytes passed on between agents and viewers.",
           "direction", {{"to-agent", m.bytesToAgents}, {"to-viewer", m.bytesToViewers}});
  return out;
}

}  // namespace tolvane::relay
