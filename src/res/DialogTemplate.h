// Dialog templates: what each window holds, in dialog units, as plain data. The widget builder
// (ui/DialogBuilder) turns a template into widgets; every control's objectName is its id.
#pragma once

#include <span>

enum class ControlKind {
    Label,          // static text, left aligned
    CenteredLabel,  // static text, centred
    GroupBox,
    Frame,       // unlabelled etched frame
    Edit,        // single-line edit, auto horizontal scroll
    NumberEdit,  // digits only
    ReadOnlyCentered,
    DropList,        // drop-down list combo, unsorted
    SortedDropList,  // drop-down list combo, sorted as text
    ListBox,         // plain list box (client list, peer list)
    ExtentList,      // CExtentListBox
    CheckBox,
    PushLikeCheck,  // check box drawn as a push button
    RadioFirst,     // radio button that starts a group
    Radio,          // radio button of the current group
    Button,
    DefaultButton,
    IpAddress,  // CIPAddressCtrl
    EditCombo,  // one-line editable combo, as high as the template says: free text and its history
    Icon,       // static icon, text names the icon id
    Bitmap,     // static bitmap, text names the bitmap id
    Custom,     // created by the dialog itself (tab host, web pane, hex view)
};

struct ControlTemplate {
    int id;  // -1 for static controls without an id
    ControlKind kind;
    const char *text;
    int x, y, w, h;
};

struct DialogTemplate {
    int id;
    const char *caption;  // nullptr for child pages
    int width, height;    // dialog units
    int fontPoints;       // the template font is 宋体 at this size
    std::span<const ControlTemplate> controls;
};

// Templates of the program, defined in res/Templates.cpp.
namespace tmpl {
extern const DialogTemplate kAbout100;
extern const DialogTemplate kMain102;
extern const DialogTemplate kTcpServer133;
extern const DialogTemplate kUdpServer134;
extern const DialogTemplate kLog144;
extern const DialogTemplate kIpInfo146;
extern const DialogTemplate kClient149;
extern const DialogTemplate kNews150;
extern const DialogTemplate kPacket153;
extern const DialogTemplate kCmdEdit161;
extern const DialogTemplate kSerial170;  // our own page
}  // namespace tmpl
