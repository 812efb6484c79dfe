// One QApplication for every widget test of an executable, on the offscreen platform.
#include <QApplication>
#include <gtest/gtest.h>

#include "ui/Prompts.h"

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
