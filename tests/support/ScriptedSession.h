#pragma once
// A client of any command connection class set up against a scripted server of its own:
//
//   rook::test::ScriptedSession<rook::TRkPOP3> s({{"PASS", "-ERR no"}});
//   s.client.OpenConnection();
//   EXPECT_EQ(s.Transcript(), (Lines{"CAPA", "USER alice", "PASS secret"}));
//
// Host, port and a read time-out (every wait ends) are set; a client that logs in gets the
// user "alice" with the password "secret". The status texts the client itself reports are
// kept in order.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/Classes.h"
#include "core/RkComponent.h"
#include "support/ScriptedPop3Server.h"

namespace rook::test {

template <class Client>
struct ScriptedSession {
    static constexpr int ReadTimeoutMs = 5000;

    explicit ScriptedSession(std::vector<TScriptStep> steps = {}) : server(std::move(steps)) {
        client.SetHost(server.Host());
        client.SetPort(server.Port());
        client.SetReadTimeout(ReadTimeoutMs);
        if constexpr (requires(Client & c) {
                          c.SetUsername("");
                          c.SetPassword("");
                      }) {
            client.SetUsername("alice");
            client.SetPassword("secret");
        }
        // An implicit handler reports to the same function; only the client's texts count.
        client.OnStatus = [this](TComponent* sender, TRkStatus, const std::string& text) {
            if (sender == &client) statuses.push_back(text);
        };
    }
    ScriptedSession(std::initializer_list<TScriptStep> steps)
        : ScriptedSession(std::vector<TScriptStep>(steps)) {}
    ScriptedSession(const ScriptedSession&) = delete;
    ScriptedSession& operator=(const ScriptedSession&) = delete;

    // Every line the client sent, after closing without a goodbye.
    std::vector<std::string> Transcript() {
        client.CloseConnection(false);
        return server.Transcript();
    }
    // Every line the client sent, after closing with the protocol's goodbye when still
    // connected.
    std::vector<std::string> TranscriptAfterGoodbye() {
        if (client.IsConnected()) client.CloseConnection();
        return server.Transcript();
    }

    TScriptedPop3Server server;
    Client client;
    std::vector<std::string> statuses;
};

}  // namespace rook::test
