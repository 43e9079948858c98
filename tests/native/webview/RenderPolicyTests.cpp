// Which renderers get WebKit's accelerated default and which keep software drawing, and how the
// user's override wins over both.

#include <gtest/gtest.h>

#include "RenderPolicy.h"

namespace
{
constexpr auto software = velmoraRenderSoftware;
constexpr auto webKitDefault = velmoraRenderWebKitDefault;

struct Case
{
    const char* renderer;
    const char* override;
    VelmoraRenderChoice expected;
};

TEST (RenderPolicy, SoftwareRenderersKeepSoftwareAndGpusGetWebKitsDefault)
{
    const Case cases[] = {
        // Mesa's software rasterisers, as their GL_RENDERER strings read.
        { "llvmpipe (LLVM 15.0.6, 256 bits)", nullptr, software },
        { "softpipe", nullptr, software },
        { "Software Rasterizer", nullptr, software },
        { "Mesa X11 swrast", nullptr, software },
        { "LLVMPIPE (LLVM 12)", nullptr, software },
        // No context could be made, or it named nothing.
        { nullptr, nullptr, software },
        { "", nullptr, software },
        // Real GPUs.
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", nullptr, webKitDefault },
        { "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", nullptr, webKitDefault },
        { "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", nullptr, webKitDefault },
        // Values of the override that leave the choice to the renderer.
        { "llvmpipe (LLVM 15.0.6, 256 bits)", "", software },
        { "llvmpipe (LLVM 15.0.6, 256 bits)", "auto", software },
        { "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", "yes please", webKitDefault },
    };

    for (const auto& c : cases)
        EXPECT_EQ (velmoraChooseRendering (c.renderer, c.override), c.expected)
            << (c.renderer != nullptr ? c.renderer : "(no renderer)") << " / " << (c.override != nullptr ? c.override : "(no override)");
}

TEST (RenderPolicy, TheUsersOverrideWinsAndSkipsLookingAtTheRenderer)
{
    for (const char* on : { "on", "ON", "On" })
    {
        EXPECT_EQ (velmoraChooseRendering ("llvmpipe (LLVM 15.0.6, 256 bits)", on), webKitDefault);
        EXPECT_EQ (velmoraChooseRendering (nullptr, on), webKitDefault);
        EXPECT_FALSE (velmoraRenderingDependsOnRenderer (on));
    }

    for (const char* off : { "off", "OFF" })
    {
        EXPECT_EQ (velmoraChooseRendering ("NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", off), software);
        EXPECT_FALSE (velmoraRenderingDependsOnRenderer (off));
    }

    for (const char* open : { static_cast<const char*> (nullptr), "", "auto", "o", "onn" })
        EXPECT_TRUE (velmoraRenderingDependsOnRenderer (open));
}
} // namespace
