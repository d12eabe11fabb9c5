#pragma once
// A desktop window for tests that draw through the real graphics device, and a check of the
// screenshots they take.
#include "platform/DeviceWindow.h"
#include "platform/ViewConfig.h"
#include "port/window/Window.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace LsTest
{

class NullWindowListener final : public port::window::WindowListener
{
public:
    void onClose() override {}
    void onSize(int32_t, int32_t) override {}
    void onSizeMove(bool) override {}
    void onFocus(bool, uint8_t) override {}
    void onRepaint() override {}
    void onKey(uint32_t, uint32_t, bool, uint8_t) override {}
    bool onInputMethod(const port::window::Message&) override { return false; }
    void onMouseMove(int32_t, int32_t, uint8_t) override {}
    void onMouseButton(uint32_t, bool, int32_t, int32_t, uint8_t) override {}
    void onMouseWheel(float, int32_t, int32_t, uint8_t) override {}
    void onPointerOverClient(bool) override {}
    void onDropFile(const char*) override {}
    void onClipboardText(const char16_t*) override {}
};

// The device's view of a port window; the configuration is the test's to set.
class DesktopWindow final : public Lodestone::Platform::Device::Window
{
public:
    explicit DesktopWindow(port::window::Window* w) : W(w) {}
    void* GetWindowHandle() override { return W->nativeHandle(); }
    void GetWindowConfig(Lodestone::Platform::ViewConfig* config) override { *config = Config; }
    void ConfigureWindow(const Lodestone::Platform::ViewConfig& config) override { Config = config; }
    port::window::Window* W;
    Lodestone::Platform::ViewConfig Config;
};

// The PNG at path is width x height and every pixel has the colour red, green, blue.
inline void ExpectSolidPng(const std::string& path, uint32_t width, uint32_t height, uint8_t red,
                           uint8_t green, uint8_t blue)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
    for (size_t i = 0; i < px.size(); i += 4)
    {
        ASSERT_EQ(px[i], red);
        ASSERT_EQ(px[i + 1], green);
        ASSERT_EQ(px[i + 2], blue);
    }
}

} // namespace LsTest
