#pragma once

#include "DeviceDiscovery/DnsServiceDiscovery.h"

#include <QFuture>
#include <QMap>
#include <QPromise>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace veltrane::test {

// DNS service discovery played by the test: it records every browse and
// resolution, and the test delivers their states, results and replies.
// Address lookups answer from a table at once, or are held until the test
// answers them.
class FakeDnsServiceDiscovery final : public DnsServiceDiscovery {
public:
    struct BrowseCall {
        QString type;
        BrowseHandlers handlers;
        bool alive = true;
    };
    struct ResolveCall {
        Service service;
        std::function<void(const ResolveReply&)> onReply;
        bool alive = true;
    };
    struct HeldLookup {
        QString host;
        std::shared_ptr<QPromise<std::optional<QString>>> promise;
    };

    std::vector<std::shared_ptr<BrowseCall>> browses;
    std::vector<std::shared_ptr<ResolveCall>> resolutions;
    std::vector<HeldLookup> heldLookups;
    QMap<QString, QString> addresses; // host name → IPv4
    bool holdLookups = false;
    bool refuseResolutions = false;

    std::unique_ptr<Operation> browse(const QString& type, BrowseHandlers handlers) override {
        auto call = std::make_shared<BrowseCall>(BrowseCall{type, std::move(handlers), true});
        browses.push_back(call);
        return std::make_unique<Handle<BrowseCall>>(call);
    }

    std::unique_ptr<Operation> resolve(const Service& service, std::function<void(const ResolveReply&)> onReply) override {
        if (refuseResolutions) return nullptr;
        auto call = std::make_shared<ResolveCall>(ResolveCall{service, std::move(onReply), true});
        resolutions.push_back(call);
        return std::make_unique<Handle<ResolveCall>>(call);
    }

    QFuture<std::optional<QString>> lookUpIPv4(const QString& host) override {
        auto promise = std::make_shared<QPromise<std::optional<QString>>>();
        promise->start();
        if (holdLookups) {
            heldLookups.push_back({host, promise});
            return promise->future();
        }
        promise->addResult(addresses.contains(host) ? std::optional<QString>(addresses.value(host)) : std::nullopt);
        promise->finish();
        return promise->future();
    }

    // The browse of a type that is still running, if any (the newest).
    std::shared_ptr<BrowseCall> browseOf(const QString& type) const {
        for (auto it = browses.rbegin(); it != browses.rend(); ++it)
            if ((*it)->type == type && (*it)->alive) return *it;
        return nullptr;
    }

    void results(const QString& type, const QStringList& names) {
        QList<Service> services;
        for (const QString& name : names) services.append(Service{name, type, QStringLiteral("local.")});
        if (auto b = browseOf(type)) b->handlers.results(services);
    }

    // Replies to the newest running resolution of the service name.
    bool reply(const QString& name, const ResolveReply& r) {
        for (auto it = resolutions.rbegin(); it != resolutions.rend(); ++it) {
            if ((*it)->service.name == name && (*it)->alive) {
                (*it)->onReply(r);
                return true;
            }
        }
        return false;
    }

    static ResolveReply success(const QByteArray& host, quint16 port) {
        // The port as it travels: most significant byte first.
        const unsigned char bytes[2] = {static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port & 0xff)};
        quint16 wire = 0;
        std::memcpy(&wire, bytes, 2);
        return ResolveReply{0, host, wire, std::nullopt};
    }
    static ResolveReply error(int code) { return ResolveReply{code, std::nullopt, 0, std::nullopt}; }

private:
    template <typename Call>
    struct Handle final : Operation {
        explicit Handle(std::shared_ptr<Call> c) : call(std::move(c)) {}
        ~Handle() override { call->alive = false; }
        std::shared_ptr<Call> call;
    };
};

} // namespace veltrane::test
