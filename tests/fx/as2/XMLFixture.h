#pragma once
// The fixture of the XML tests: an XML rig started on the kernel's heap, and values shown with
// their kinds told apart (objects in brackets by their toString).
#include "tests/fx/as2/support/XMLRig.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace LsTest::AS2
{

class XMLFixture : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        X = std::make_unique<XMLRig>();
        ASSERT_TRUE(X->Start());
    }
    void TearDown() override
    {
        X.reset();
        LsTest::KernelFixture::TearDown();
    }
    std::string Show(const Lodestone::Fx::AS2::Value& v)
    {
        switch (v.GetKind())
        {
        case ValueKind::Undefined:
            return "<undefined>";
        case ValueKind::Null:
            return "<null>";
        case ValueKind::Object:
            return "[" + X->ToText(v) + "]";
        default:
            return X->Text(v);
        }
    }

    std::unique_ptr<XMLRig> X;
};

} // namespace LsTest::AS2
