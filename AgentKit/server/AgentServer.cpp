// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/server/AgentServer.h"

#include "AgentKit/pairing/AgentPairing.h"
#include "AgentKit/protocol/AgentErrorException.h"
#include "AgentKit/protocol/AgentProtocol.h"
#include "AgentKit/server/AgentTLS.h"
#include "AgentKit/server/Session.h"
#include "platform/dnssd/ServiceAdvertiser.h"
#include "platform/net/Listener.h"
#include "platform/system/SystemInfo.h"

#include <cerrno>
#include <map>

namespace korvel {
namespace {

using platform::ConnectionState;
using platform::Listener;
using platform::ListenerState;
using platform::SerialQueue;

class AgentServerImpl final : public AgentServer,
                              public std::enable_shared_from_this<AgentServerImpl> {
  public:
    AgentServerImpl(platform::Runtime& runtime, std::string name, std::array<std::uint8_t, 32> key,
                    std::function<void(const Status&)> onChange, Options options)
        : runtime_(runtime),
          identity_(std::make_shared<const Session::Identity>(
              Session::Identity{std::move(name), platform::SystemInfo::versionText()})),
          key_(key),
          requests_(std::make_shared<const RequestRegistry>(std::move(options.requests))),
          queue_("AgentKit.Server", runtime),
          onChange_(std::move(onChange)),
          options_(std::move(options)) {}

    void start() override { startListener(options_.preferredPort, /*raise=*/true); }

    void stop() override {
        // Held strongly: the owner typically drops the server right after asking it to stop,
        // and the stop must still close the listener and every session.
        queue_.post([self = shared_from_this()] {
            self->stopped_ = true;
            if (self->listener_) self->listener_->cancel();
            self->listener_.reset();
            self->advertiser_.reset();
            auto handshakes = std::move(self->handshakes_);
            self->handshakes_.clear();
            for (auto& [id, connection] : handshakes) connection->cancel();
            auto sessions = std::move(self->sessions_);
            self->sessions_.clear();
            for (auto& [id, session] : sessions) session->cancel();
            self->status_.clientCount = 0;
            self->report();
            // The listener reports its cancellation on this queue next; staying alive until
            // then lets that final "not running" reach the owner.
            self->queue_.post([self] {});
        });
    }

    std::optional<std::uint16_t> port() override {
        return queue_.sync([this] { return status_.port; });
    }

    const std::string& name() const override { return identity_->name; }

  private:
    // Creates and starts a listener on `port` (0: any). Creation errors are raised for the
    // first start and dropped for the fallback.
    void startListener(std::uint16_t port, bool raise) {
        std::shared_ptr<Listener> listener;
        try {
            listener = Listener::create(AgentTLS::parameters(key_, options_.handshakeTimeout), port,
                                        runtime_);
        } catch (...) {
            if (raise) throw;
            return;
        }
        auto weak = weak_from_this();
        Listener* identity = listener.get();
        listener->setStateHandler([weak, identity, port](const ListenerState& state) {
            if (auto self = weak.lock()) self->listenerStateChanged(identity, port, state);
        });
        listener->setNewConnectionHandler([weak](std::shared_ptr<platform::Connection> connection) {
            if (auto self = weak.lock()) self->accept(std::move(connection));
        });
        queue_.sync([&] {
            listener_ = listener;
            currentListener_ = identity;
        });
        listener->start(queue_);
    }

    // On the queue.
    void listenerStateChanged(Listener* listener, std::uint16_t port, const ListenerState& state) {
        // A listener replaced by the port fallback may still report (its cancellation, say);
        // only the current one speaks for the server.
        if (listener != currentListener_) return;
        switch (state.kind) {
            case ListenerState::Kind::ready:
                status_.isRunning = true;
                status_.port = listener_ ? listener_->port() : std::nullopt;
                status_.error.reset();
                report();
                advertise();
                break;
            case ListenerState::Kind::failed:
                if (state.error && state.error->isPosix(EADDRINUSE) && port != Listener::anyPort &&
                    !stopped_) {
                    if (listener_) listener_->cancel();
                    listener_.reset();
                    currentListener_ = nullptr;
                    queue_.post([weak = weak_from_this()] {
                        if (auto self = weak.lock(); self && !self->stopped_) {
                            self->startListener(Listener::anyPort, /*raise=*/false);
                        }
                    });
                    return;
                }
                status_.isRunning = false;
                status_.error =
                    state.error ? state.error->description : std::string("Unbekannter Fehler");
                advertiser_.reset();
                report();
                break;
            case ListenerState::Kind::cancelled:
                status_.isRunning = false;
                advertiser_.reset();
                report();
                break;
            default:
                break;
        }
    }

    void advertise() {
        if (!options_.advertise || !status_.port || stopped_) return;
        try {
            advertiser_ = std::make_unique<platform::ServiceAdvertiser>(
                identity_->name, std::string(AgentProtocol::serviceType), *status_.port, queue_,
                [weak = weak_from_this()](const platform::ServiceAdvertiser::State& state) {
                    if (auto self = weak.lock()) self->advertisementChanged(state);
                });
        } catch (const std::exception& error) {
            advertisementChanged(
                {platform::ServiceAdvertiser::State::Status::failed, {}, error.what()});
        }
    }

    void advertisementChanged(const platform::ServiceAdvertiser::State& state) {
        if (!options_.onAdvertisement) return;
        using S = platform::ServiceAdvertiser::State::Status;
        Advertisement advertisement;
        advertisement.isAdvertised = state.status == S::advertised;
        advertisement.name = state.name;
        if (state.status == S::daemonUnavailable)
            advertisement.problem = "avahi-daemon ist nicht erreichbar";
        if (state.status == S::failed) advertisement.problem = state.error;
        if (state.status == S::registering) return;
        options_.onAdvertisement(advertisement);
    }

    void accept(std::shared_ptr<platform::Connection> connection) {
        if (stopped_) {
            connection->cancel();
            return;
        }
        // A client counts once its handshake has proved the key; until then the connection
        // is only held here, and dropped when it fails or times out.
        platform::Connection* identity = connection.get();
        connection->setStateHandler(
            [weak = weak_from_this(), identity](const ConnectionState& state) {
                auto self = weak.lock();
                if (!self) return;
                if (state.kind == ConnectionState::Kind::ready) {
                    self->authenticated(identity);
                } else if (state.kind == ConnectionState::Kind::failed ||
                           state.kind == ConnectionState::Kind::cancelled) {
                    bool pending = self->handshakes_.erase(identity) > 0;
                    if (pending && state.kind == ConnectionState::Kind::failed &&
                        self->options_.onHandshakeFailed) {
                        self->options_.onHandshakeFailed();
                    }
                }
            });
        handshakes_[identity] = connection;
        connection->start(queue_);
    }

    void authenticated(platform::Connection* identity) {
        auto pending = handshakes_.find(identity);
        if (pending == handshakes_.end()) return;
        auto connection = std::move(pending->second);
        handshakes_.erase(pending);
        auto weak = weak_from_this();
        auto session = Session::create(
            std::move(connection), identity_, requests_, queue_,
            [weak](const std::string& target) {
                if (auto self = weak.lock()) {
                    self->status_.lastTarget = target;
                    self->report();
                }
            },
            [weak](Session& closed) {
                if (auto self = weak.lock()) {
                    self->sessions_.erase(&closed);
                    self->status_.clientCount = static_cast<int>(self->sessions_.size());
                    self->report();
                }
            },
            options_.toolkit, options_.onRequestEnded);
        sessions_[session.get()] = session;
        status_.clientCount = static_cast<int>(sessions_.size());
        report();
        session->start();
    }

    void report() {
        if (onChange_) onChange_(status_);
    }

    platform::Runtime& runtime_;
    // Read once: the system's version text does not change while the agent runs.
    const std::shared_ptr<const Session::Identity> identity_;
    const std::array<std::uint8_t, 32> key_;
    const std::shared_ptr<const RequestRegistry> requests_;  // shared with every session
    SerialQueue queue_;
    const std::function<void(const Status&)> onChange_;
    const Options options_;

    // On the queue.
    Status status_;
    std::shared_ptr<Listener> listener_;
    Listener* currentListener_ = nullptr;
    std::unique_ptr<platform::ServiceAdvertiser> advertiser_;
    std::map<platform::Connection*, std::shared_ptr<platform::Connection>> handshakes_;
    std::map<Session*, std::shared_ptr<Session>> sessions_;
    bool stopped_ = false;
};

}  // namespace

std::shared_ptr<AgentServer> AgentServer::create(platform::Runtime& runtime, std::string name,
                                                 const std::string& code, Options options,
                                                 std::function<void(const Status&)> onChange) {
    auto key = AgentPairing::key(code);
    if (!key) throw AgentErrorException(AgentError::invalidCode());
    return std::make_shared<AgentServerImpl>(runtime, std::move(name), *key, std::move(onChange),
                                             std::move(options));
}

}  // namespace korvel
