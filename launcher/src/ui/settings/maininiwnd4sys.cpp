/*
 * Shows and stores the System page settings. Combo boxes translate between shown text and stored
 * value through small text-to-value maps, the auto-start box goes to the operating system, and two
 * radio buttons encode the close behavior. LoadIni and ResetIni share showValues and
 * showCloseBehavior and differ only in where the values come from. Every user change emits
 * sigIniChanged and copies the new text into the DataCollector statistics; nothing is written
 * until SaveIni.
 */
#include "ui/settings/maininiwnd4sys.h"

#include "ui_maininiwnd4sys.h"

#include "component/datacollector.h"
#include "component/inimanager.h"
#include "platform/osutil.h"

#include <QListView>

namespace {

// Keys in the per-user settings, also looked up in IniManager's default values on reset.
const QString kResolution = QStringLiteral("sys/resolution");
const QString kDecoder = QStringLiteral("sys/decoder");
const QString kEncoder = QStringLiteral("sys/encodec");
const QString kPushRate = QStringLiteral("sys/push_rate");
const QString kFps = QStringLiteral("sys/video_fps");
const QString kWindowMode = QStringLiteral("sys/streaming_window_type");
const QString kCloseBehavior = QStringLiteral("sys/close_panel_behavior");

void setPopupView(QComboBox* box)
{
    auto* view = new QListView;
    view->setObjectName(QStringLiteral("combobox_view"));
    box->setView(view);
}

}  // namespace

MainIniWnd4Sys::MainIniWnd4Sys(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::MainIniWnd4Sys)
{
    ui->setupUi(this);
    ui->verticalLayout_main->setContentsMargins(15, 30, 0, 0);
    ui->horizontalLayout_10->setContentsMargins(0, 0, 0, 0);

    for (QComboBox* box : {ui->comboBox_resolution, ui->comboBox_decoder, ui->comboBox_codec,
                           ui->comboBox_wnd_mode, ui->comboBox_fps, ui->comboBox_pushrate})
        setPopupView(box);

    // Item texts must equal the keys of the option maps below, since saving looks them up by shown
    // text; a text missing from its map saves as an empty value.
    ui->comboBox_resolution->addItems({tr("Automatic"), "720p", "1080p"});
    ui->comboBox_decoder->addItems({tr("Automatic"), tr("Disabled"), tr("On")});
    ui->comboBox_codec->addItems({tr("Automatic"), tr("Force HEVC"), tr("Force H.264")});
    ui->comboBox_wnd_mode->addItems({tr("Window"), tr("Fullscreen")});
    ui->comboBox_fps->addItems({"30", "60"});
    ui->comboBox_pushrate->addItems({tr("High")});

    // Loaded before the connections below, so building the page reports nothing.
    LoadIni();

    for (QComboBox* box : {ui->comboBox_resolution, ui->comboBox_decoder, ui->comboBox_codec,
                           ui->comboBox_fps, ui->comboBox_pushrate})
        connect(box, &QComboBox::currentTextChanged, this, &MainIniWnd4Sys::sigIniChanged);
    connect(ui->checkBox_auto_start, &QCheckBox::clicked, this, &MainIniWnd4Sys::sigIniChanged);
    connect(ui->radioButton_close_panel_minimize, &QRadioButton::clicked, this,
            &MainIniWnd4Sys::sigIniChanged);
    connect(ui->radioButton_close_panel_exit, &QRadioButton::clicked, this,
            &MainIniWnd4Sys::sigIniChanged);
    connect(ui->comboBox_wnd_mode, &QComboBox::currentTextChanged, this,
            &MainIniWnd4Sys::sigIniChanged);

    // Each statistic receives the shown, translated text rather than the stored value.
    DataCollector* dc = DataCollector::instance();
    connect(ui->comboBox_resolution, &QComboBox::currentTextChanged, this,
            [dc](const QString& text) { dc->resolution = text; });
    connect(ui->checkBox_auto_start, &QCheckBox::clicked, this,
            [this, dc] { dc->autoStart = ui->checkBox_auto_start->isChecked(); });
    connect(ui->comboBox_decoder, &QComboBox::currentTextChanged, this,
            [dc](const QString& text) { dc->hardwareAcceleration = text; });
    connect(ui->comboBox_wnd_mode, &QComboBox::currentTextChanged, this,
            [dc](const QString& text) { dc->displayMode = text; });
    // The encoder choice is what the video-decoder statistic records.
    connect(ui->comboBox_codec, &QComboBox::currentTextChanged, this,
            [dc](const QString& text) { dc->videoDecoder = text; });
    connect(ui->comboBox_fps, &QComboBox::currentTextChanged, this,
            [dc](const QString& text) { dc->frameRate = text; });
    connect(ui->radioButton_close_panel_minimize, &QRadioButton::toggled, this,
            [dc](bool checked) { dc->exitOnClose = !checked; });
    connect(ui->radioButton_close_panel_exit, &QRadioButton::toggled, this,
            [dc](bool checked) { dc->exitOnClose = checked; });
}

MainIniWnd4Sys::~MainIniWnd4Sys()
{
    delete ui;
}

// Keys are translated texts, so a stored value maps back to the item text of the current language.
QMap<QString, QString> MainIniWnd4Sys::resolutionOptions() const
{
    return {{tr("Automatic"), "auto"}, {"720p", "720p"}, {"1080p", "1080p"}};
}

QMap<QString, QString> MainIniWnd4Sys::decoderOptions() const
{
    return {{tr("Automatic"), "auto"}, {tr("Disabled"), "disabled"}, {tr("On"), "on"}};
}

QMap<QString, QString> MainIniWnd4Sys::encoderOptions() const
{
    // The stored encoder values are whole assignment lines and are written exactly as they appear
    // here.
    return {{tr("Automatic"), "nv-encoder = auto"},
            {tr("Force HEVC"), "nv-encoder = hevc"},
            {tr("Force H.264"), "nv-encoder = h264"}};
}

QMap<QString, QString> MainIniWnd4Sys::pushRateOptions() const
{
    return {{tr("High"), "VideoQualityHigh"}};
}

QMap<QString, int> MainIniWnd4Sys::windowModeOptions() const
{
    return {{tr("Window"), 0}, {tr("Fullscreen"), 1}};
}

template <class Read>
void MainIniWnd4Sys::showValues(Read read)
{
    // A value no item shows gives an empty text: the box keeps its item.
    ui->comboBox_resolution->setCurrentText(resolutionOptions().key(read(kResolution).toString()));
    ui->comboBox_decoder->setCurrentText(decoderOptions().key(read(kDecoder).toString()));
    ui->comboBox_codec->setCurrentText(encoderOptions().key(read(kEncoder).toString()));
    ui->comboBox_pushrate->setCurrentText(pushRateOptions().key(read(kPushRate).toString()));
    // Frame rate is stored as its shown text, so only "30" and "60" select an item.
    ui->comboBox_fps->setCurrentText(read(kFps).toString());
    const QMap<QString, int> modes = windowModeOptions();
    const int mode = read(kWindowMode).toInt();
    // Example: a stored mode of 1 shows "Fullscreen"; a stored 2 yields the empty default, and the
    // box keeps its item.
    ui->comboBox_wnd_mode->setCurrentText(modes.key(mode, QString()));
}

void MainIniWnd4Sys::showCloseBehavior(int behavior, bool byClick)
{
    // The page shows what the close button does: -1 asks every time, so
    // neither button is checked; 1 exits; any other value hides the window
    // to the tray.
    QRadioButton* minimize = ui->radioButton_close_panel_minimize;
    QRadioButton* exit = ui->radioButton_close_panel_exit;
    if (behavior == -1) {
        // Auto-exclusive buttons refuse to uncheck the checked one.
        minimize->setAutoExclusive(false);
        exit->setAutoExclusive(false);
        minimize->setChecked(false);
        exit->setChecked(false);
        minimize->setAutoExclusive(true);
        exit->setAutoExclusive(true);
        return;
    }
    // With byClick the change goes through click(), which emits clicked as well as toggled, so a
    // reset reports a change and enables Apply; loading uses setChecked before any connection
    // exists.
    QRadioButton* button = behavior == 1 ? exit : minimize;
    if (byClick)
        button->click();
    else
        button->setChecked(true);
}

void MainIniWnd4Sys::LoadIni()
{
    // The auto-start state comes from the operating system, not from the settings file.
    ui->checkBox_auto_start->setChecked(OSUtil::isAutoStart());
    IniManager* user = IniManager::UserInstance;
    showValues([user](const QString& key) { return user->value(key, QVariant()); });
    showCloseBehavior(user->value(kCloseBehavior, QVariant()).toInt(), false);
}

void MainIniWnd4Sys::ResetIni()
{
    // Reset turns auto-start on: the box is clicked only when unchecked, and the click's clicked
    // signal updates both sigIniChanged and the statistic.
    if (!ui->checkBox_auto_start->isChecked())
        ui->checkBox_auto_start->click();
    const QMap<QString, QVariant>& defaults = IniManager::defaultValues();
    // The defaults reach the boxes through setCurrentText, whose currentTextChanged emits
    // sigIniChanged for each box that actually changes.
    showValues([&defaults](const QString& key) { return defaults.value(key); });
    showCloseBehavior(defaults.value(kCloseBehavior).toInt(), true);
}

void MainIniWnd4Sys::SaveIni()
{
    // Written on every save, so the entry follows the launcher's current path.
    OSUtil::setAutoStart(ui->checkBox_auto_start->isChecked());

    IniManager* user = IniManager::UserInstance;
    // A text with no entry in its map writes an empty string; the window mode below falls back to
    // 0.
    user->setValue(kResolution, resolutionOptions().value(ui->comboBox_resolution->currentText()));
    user->setValue(kDecoder, decoderOptions().value(ui->comboBox_decoder->currentText()));
    user->setValue(kEncoder, encoderOptions().value(ui->comboBox_codec->currentText()));
    user->setValue(kPushRate, pushRateOptions().value(ui->comboBox_pushrate->currentText()));
    user->setValue(kFps, ui->comboBox_fps->currentText());
    user->setValue(kWindowMode, windowModeOptions().value(ui->comboBox_wnd_mode->currentText(), 0));

    // With neither button checked the value stays -1, so "ask every time" round-trips: exit
    // checked writes 1, minimize checked writes 0.
    int behavior = -1;
    if (ui->radioButton_close_panel_exit->isChecked())
        behavior = 1;
    else if (ui->radioButton_close_panel_minimize->isChecked())
        behavior = 0;
    user->setValue(kCloseBehavior, behavior);
}
