#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

namespace veltrane::test {

class TestPhone;

// The phone's Wi-Fi hotspot (tethering). The global setting "softap_state"
// reads 11 while it is off and 13 while it is on; "cmd connectivity
// start-tethering 0" and "stop-tethering 0" switch it (unless told to fail),
// and "dumpsys connectivity tethering" lists "Tethered: [wlan1]" or
// "Tethered: []". The test may make the setting read anything ("null", "",
// "13\r") or the query fail, as phones without it do.
//
// Every member may be called from any thread.
class PhoneHotspot {
public:
    explicit PhoneHotspot(TestPhone& phone);
    ~PhoneHotspot();
    PhoneHotspot(const PhoneHotspot&) = delete;
    PhoneHotspot& operator=(const PhoneHotspot&) = delete;

    bool isOn() const;
    void setOn(bool on);
    // Switch commands are taken (status 0) but change nothing.
    void setSwitchWorks(bool works);
    // "settings get global softap_state" prints these bytes whatever the
    // state; nothing: the state's number.
    void setStateOutput(std::optional<QByteArray> raw);
    // The state query fails (status 255, as "settings" without the service).
    void setStateQueryFails(bool fails);
    // What "dumpsys connectivity tethering" prints instead of its own text.
    void setDumpsysOutput(std::optional<QByteArray> raw);
    int switchesOn() const;
    int switchesOff() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace veltrane::test
