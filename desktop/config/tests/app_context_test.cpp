/*
 * Checks the context that build_app_context makes from the embedded page table: identity and
 * version, every setting of both windows in one table, lookup by label, URL schemes, permissions,
 * and sampled pixels of both icons. The context is built once and shared by all tests. The tray
 * icon is decoded back through libpng and compared with the bar geometry it was drawn from.
 */
#include "orvane/config/app_context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <functional>

#include "orvane/product_version.hpp"

namespace orvane::config {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const AppContext& context() {
  // The context is built on first use and shared, so every test reads the same object.
  static const AppContext built = build_app_context(embedded_page_table());
  return built;
}

TEST(AppContext, IdentityAndVersionAgree) {
  const auto& ctx = context();
  EXPECT_EQ(ctx.identity.product_name, "Orvane");
  EXPECT_EQ(ctx.identity.version, product::VERSION);
  EXPECT_EQ(ctx.identity.identifier, "io.orvane.desktop");
  // build_app_context never sets executable_name, so it stays unset.
  EXPECT_FALSE(ctx.identity.executable_name.has_value());

  const auto& version = ctx.package.version;
  EXPECT_EQ(version.major, product::VERSION_MAJOR);
  EXPECT_EQ(version.minor, product::VERSION_MINOR);
  EXPECT_EQ(version.patch, product::VERSION_PATCH);
  EXPECT_THAT(version.pre_release, IsEmpty());
  EXPECT_THAT(version.build, IsEmpty());
  // With no pre-release or build part, version_text must reproduce the identity's string exactly.
  EXPECT_EQ(version_text(version), ctx.identity.version);

  EXPECT_EQ(ctx.package.name, "Orvane");
  EXPECT_EQ(ctx.package.authors, "");
  EXPECT_EQ(ctx.package.description,
            "Hold a key, speak, release: dictation into any app, powered by Mistral.");
}

TEST(AppContext, VersionTextWritesOptionalParts) {
  // All optional parts are present here, so a "-" comes before the pre-release and a "+" before
  // the build.
  EXPECT_EQ(
      version_text({.major = 2, .minor = 0, .patch = 10, .pre_release = "rc.1", .build = "7"}),
      "2.0.10-rc.1+7");
  // Fields not named take their defaults, here 0 for minor and patch and an empty pre-release, so
  // no "-" appears.
  EXPECT_EQ(version_text({.major = 1, .build = "x"}), "1.0.0+x");
}

// The show helpers turn each setting into text, so every row compares the same way and a failure
// prints readable values.
std::string show(bool value) {
  return value ? "yes" : "no";
}
std::string show(const std::optional<Size>& size) {
  // A size prints as "WxH", and an unset one as "not set".
  return size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "not set";
}
template <class T>
std::string show_unset(const std::optional<T>& value) {
  return value ? "set" : "not set";
}

TEST(AppContext, WindowDefinitionsHoldEverySetting) {
  // Each row holds one setting: how to read it, and what the settings and pill windows must hold.
  struct Row {
    const char* setting;
    std::function<std::string(const WindowConfig&)> read;
    const char* settings;
    const char* pill;
  };
  // size is not optional, so it is wrapped to reuse the optional show. Position, theme and the
  // other optional settings are only checked for being unset.
  const std::vector<Row> rows = {
      {"label", [](auto& w) { return w.label; }, "settings", "pill"},
      {"page", [](auto& w) { return w.page; }, "settings.html", "pill.html"},
      {"title", [](auto& w) { return w.title; }, "Orvane", "Orvane recording"},
      {"size", [](auto& w) { return show(std::optional(w.size)); }, "1100x740", "184x44"},
      {"min size", [](auto& w) { return show(w.min_size); }, "820x600", "not set"},
      {"max size", [](auto& w) { return show(w.max_size); }, "not set", "not set"},
      {"position", [](auto& w) { return show_unset(w.position); }, "not set", "not set"},
      {"create", [](auto& w) { return show(w.create); }, "yes", "yes"},
      {"visible", [](auto& w) { return show(w.visible); }, "no", "no"},
      {"centred", [](auto& w) { return show(w.centred); }, "yes", "no"},
      {"resizable", [](auto& w) { return show(w.resizable); }, "yes", "no"},
      {"maximizable", [](auto& w) { return show(w.maximizable); }, "yes", "yes"},
      {"minimizable", [](auto& w) { return show(w.minimizable); }, "yes", "yes"},
      {"closable", [](auto& w) { return show(w.closable); }, "yes", "yes"},
      {"fullscreen", [](auto& w) { return show(w.fullscreen); }, "no", "no"},
      {"maximized", [](auto& w) { return show(w.maximized); }, "no", "no"},
      {"focus on create", [](auto& w) { return show(w.focus_on_create); }, "yes", "no"},
      {"focusable", [](auto& w) { return show(w.focusable); }, "yes", "no"},
      {"decorations", [](auto& w) { return show(w.decorations); }, "yes", "no"},
      {"transparent", [](auto& w) { return show(w.transparent); }, "no", "yes"},
      {"shadow", [](auto& w) { return show(w.shadow); }, "yes", "no"},
      {"always on top", [](auto& w) { return show(w.always_on_top); }, "no", "yes"},
      {"always on bottom", [](auto& w) { return show(w.always_on_bottom); }, "no", "no"},
      {"on all desktops", [](auto& w) { return show(w.on_all_desktops); }, "no", "yes"},
      {"skip taskbar", [](auto& w) { return show(w.skip_taskbar); }, "no", "yes"},
      {"hidden from capture", [](auto& w) { return show(w.hidden_from_capture); }, "no", "no"},
      {"file drops", [](auto& w) { return show(w.accepts_file_drops); }, "yes", "yes"},
      {"private browsing", [](auto& w) { return show(w.private_browsing); }, "no", "no"},
      {"zoom keys", [](auto& w) { return show(w.zoom_keys); }, "no", "no"},
      {"browser extensions", [](auto& w) { return show(w.browser_extensions); }, "no", "no"},
      {"https origin", [](auto& w) { return show(w.https_origin); }, "no", "no"},
      {"scripts", [](auto& w) { return show(w.scripts); }, "yes", "yes"},
      {"form autofill", [](auto& w) { return show(w.form_autofill); }, "yes", "yes"},
      {"link previews", [](auto& w) { return show(w.link_previews); }, "yes", "yes"},
      {"theme", [](auto& w) { return show_unset(w.theme); }, "not set", "not set"},
      {"background", [](auto& w) { return show_unset(w.background_colour); }, "not set", "not set"},
      {"developer tools", [](auto& w) { return show_unset(w.developer_tools); }, "not set",
       "not set"},
      {"user agent", [](auto& w) { return show_unset(w.user_agent); }, "not set", "not set"},
      {"browser arguments", [](auto& w) { return show_unset(w.browser_arguments); }, "not set",
       "not set"},
      {"proxy", [](auto& w) { return show_unset(w.proxy_url); }, "not set", "not set"},
      {"data folder", [](auto& w) { return show_unset(w.data_folder); }, "not set", "not set"},
      {"parent", [](auto& w) { return show_unset(w.parent); }, "not set", "not set"},
  };

  const auto& windows = context().windows;
  // This is asserted first because the loop indexes windows 0 and 1.
  ASSERT_EQ(windows.size(), 2u);
  for (const auto& row : rows) {
    // The message names the window and the setting, since one loop covers every row.
    EXPECT_EQ(row.read(windows[0]), row.settings) << "settings: " << row.setting;
    EXPECT_EQ(row.read(windows[1]), row.pill) << "pill: " << row.setting;
  }
}

TEST(AppContext, WindowsAreFoundByLabelAndLoadFromThePageOrigin) {
  const auto& ctx = context();
  ASSERT_NE(ctx.window(PILL_WINDOW), nullptr);
  // The lookup returns a pointer into windows itself.
  EXPECT_EQ(ctx.window(PILL_WINDOW), &ctx.windows[1]);
  // Labels match exactly, so a different case finds nothing.
  EXPECT_EQ(ctx.window("Pill"), nullptr);
  EXPECT_EQ(page_url(*ctx.window(SETTINGS_WINDOW)), "orvane-app://localhost/settings.html");
  for (const auto& window : ctx.windows) {
    // Each window's page, with the leading slash that table keys carry, must be servable from the
    // table.
    EXPECT_TRUE(ctx.pages.get_file("/" + window.page))
        << window.page << " is not in the page table";
  }
}

TEST(AppContext, UrlSchemes) {
  EXPECT_THAT(context().url_schemes.desktop_schemes, ElementsAre("orvane"));
  // Only desktop schemes are set, and the mobile domain list stays empty.
  EXPECT_THAT(context().url_schemes.mobile_domains, IsEmpty());
}

TEST(AppContext, BothWindowsMayCallCommandsFromThePageOriginOnly) {
  EXPECT_EQ(context().permissions.origin, "orvane-app://localhost");
  // Both windows are listed, settings first and pill second.
  EXPECT_THAT(context().permissions.windows, ElementsAre("settings", "pill"));
}

struct Pixel {
  int x, y;
  std::uint8_t r, g, b, a;
};

TEST(DefaultWindowIcon, IsAnOrangeRoundedSquareWithWhiteBars) {
  const auto& icon = context().default_window_icon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // 32 × 32 pixels × 4 bytes = 4096.
  ASSERT_EQ(icon.pixels.size(), 4096u);
  // Worked positions: the bars are 3 wide at centres 5, 10.5, 16, 21.5 and 27, so column 13 lies
  // between the second bar (9 to 12) and the middle one (14.5 to 17.5). The second bar spans rows
  // 9 to 23, so it is orange at row 8 and white at row 12. At corner pixel (0, 0), every sample is
  // farther than 7 from (7, 7).
  const Pixel expected[] = {
      {0, 0, 0, 0, 0, 0},            // outside the rounded corner
      {31, 31, 0, 0, 0, 0},          // the opposite corner
      {16, 2, 255, 112, 0, 255},     // above the bars
      {1, 16, 255, 112, 0, 255},     // left edge, beside the bars
      {13, 16, 255, 112, 0, 255},    // between two bars
      {16, 16, 255, 255, 255, 255},  // the middle bar
      {16, 8, 255, 255, 255, 255},   // the middle bar reaches higher ...
      {10, 8, 255, 112, 0, 255},     // ... than its neighbour
      {10, 12, 255, 255, 255, 255},  // which is itself white lower down
  };
  for (const auto& p : expected) {
    // The index is row-major, four bytes a pixel.
    const auto* px = &icon.pixels[(p.y * 32 + p.x) * 4];
    EXPECT_EQ(std::vector<int>(px, px + 4), (std::vector<int>{p.r, p.g, p.b, p.a}))
        << "at " << p.x << "," << p.y;
  }
}

TEST(TrayIcon, DecodesToSixtyFourSquareLevelMeterGlyph) {
  const auto& png = tray_icon_png();
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // The PNG is read with libpng's simplified API: begin reads the header, then the format is set
  // to RGBA before finish decodes into a buffer sized by PNG_IMAGE_SIZE.
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  EXPECT_EQ(image.width, 64u);
  EXPECT_EQ(image.height, 64u);
  // The PNG must carry alpha, whatever layout the encoder chose.
  EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, PNG_FORMAT_FLAG_ALPHA);
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;

  const auto alpha = [&](int x, int y) { return pixels[(y * 64 + x) * 4 + 3]; };
  const auto rgb_black = [&](int x, int y) {
    return pixels[(y * 64 + x) * 4] == 0 && pixels[(y * 64 + x) * 4 + 1] == 0 &&
           pixels[(y * 64 + x) * 4 + 2] == 0;
  };
  struct Bar {
    int left, top, bottom;
  };
  // The bar geometry is repeated here from the drawing code, so a change there shows up as a
  // failure.
  const Bar bars[] = {{8, 26, 37}, {18, 18, 45}, {29, 10, 53}, {40, 18, 45}, {50, 26, 37}};
  for (const auto& bar : bars) {
    // This is the integer middle row, for example (26 + 37) / 2 = 31 for the outer bars.
    const int middle = (bar.top + bar.bottom) / 2;
    for (int x = bar.left; x < bar.left + 6; ++x) {
      EXPECT_EQ(alpha(x, middle), 255) << "inside the bar at " << x << "," << middle;
      EXPECT_TRUE(rgb_black(x, middle));
    }
    // One column beyond each side is empty, so each bar is exactly 6 wide.
    EXPECT_EQ(alpha(bar.left - 1, middle), 0) << "left of the bar at " << bar.left;
    EXPECT_EQ(alpha(bar.left + 6, middle), 0) << "right of the bar at " << bar.left;
    // The top and bottom rows are partly covered while the rows beyond them are empty, which shows
    // that bottom is inclusive.
    EXPECT_GT(alpha(bar.left + 2, bar.top), 0) << "top row of the bar at " << bar.left;
    EXPECT_GT(alpha(bar.left + 3, bar.bottom), 0) << "bottom row of the bar at " << bar.left;
    EXPECT_EQ(alpha(bar.left + 2, bar.top - 1), 0) << "above the bar at " << bar.left;
    EXPECT_EQ(alpha(bar.left + 3, bar.bottom + 1), 0) << "below the bar at " << bar.left;
    // The radius-3 corner cuts off more than half of the corner pixel.
    EXPECT_LT(alpha(bar.left, bar.top), 128) << "rounded top corner of the bar at " << bar.left;
  }
}

}  // namespace
}  // namespace orvane::config
