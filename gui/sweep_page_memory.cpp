// What the Sweep page keeps from one start of the window to the next: its
// settings, its list and the folder last used. The settings are an INI file
// on every system (on Windows too, rather than the registry), so that one
// setting of its folder puts a test's aside; the list is a list file beside
// it, as Save writes it.
#include "sweep_page.h"

#include "point_list_table.h"
#include "sweep_texts.h"
#include "ui_sweep_page.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace {

std::unique_ptr<QSettings> openSettings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quellmar"),
                                       QStringLiteral("vq5320"));
}

QString listFile(const QSettings& settings)
{
    return QFileInfo(settings.fileName()).absolutePath() + QStringLiteral("/vq5320-sweep-list.txt");
}

// Typed texts are kept with "." as decimal separator, so that a change of the
// regional settings between two starts reads them as the same numbers.
QString keptText(const QLineEdit* field)
{
    return QString(field->text()).replace(sweeptext::decimalSeparator(), QStringLiteral("."));
}

void setKeptText(QLineEdit* field, const QVariant& kept)
{
    if (kept.isValid()) {
        field->setText(kept.toString().replace(u'.', sweeptext::decimalSeparator()));
    }
}

void setKeptIndex(QComboBox* box, const QVariant& kept)
{
    bool number = false;
    const int index = kept.toInt(&number);
    if (number && index >= 0 && index < box->count()) {
        box->setCurrentIndex(index);
    }
}

void setKeptCheck(QCheckBox* box, const QVariant& kept)
{
    if (kept.isValid()) {
        box->setChecked(kept.toBool());
    }
}

}  // namespace

void SweepPage::remember()
{
    const auto settings = openSettings();
    settings->beginGroup(QStringLiteral("sweep"));
    settings->setValue(QStringLiteral("channel"), ui_->Sweep_Channel_ComboBox->currentIndex());
    settings->setValue(QStringLiteral("kind"), ui_->Sweep_Mode_ComboBox->currentIndex());
    settings->setValue(QStringLiteral("start"), keptText(ui_->Sweep_Start_Edit));
    settings->setValue(QStringLiteral("stop"), keptText(ui_->Sweep_Stop_Edit));
    settings->setValue(QStringLiteral("step"), keptText(ui_->Sweep_Step_Edit));
    settings->setValue(QStringLiteral("points"), keptText(ui_->Sweep_Points_Edit));
    settings->setValue(QStringLiteral("dwell"), keptText(ui_->Sweep_Dwell_Edit));
    settings->setValue(QStringLiteral("late"), ui_->Sweep_Late_ComboBox->currentText());
    settings->setValue(QStringLiteral("power"), ui_->Sweep_Power_ComboBox->currentIndex());
    settings->setValue(QStringLiteral("passes"), keptText(ui_->Sweep_Repeat_Edit));
    settings->setValue(QStringLiteral("continuous"), ui_->Sweep_Continuous_CheckBox->isChecked());
    settings->setValue(QStringLiteral("backAndForth"), ui_->Sweep_Back_And_Forth_CheckBox->isChecked());
    settings->setValue(QStringLiteral("otherChannel"), ui_->Sweep_Other_Channel_ComboBox->currentIndex());
    settings->setValue(QStringLiteral("folder"), lastFolder_);
    settings->endGroup();
    settings->sync();
    // A list with a row that makes no point keeps the last whole one: its
    // file is the console tool's, which has no place for a bad row.
    if (listChanged_) {
        if (const auto made = ui_->Sweep_List_Table->points();
            made && !PointListTable::writeFile(listFile(*settings), PointListTable::listText(made.points))) {
            listChanged_ = false;
        }
    }
}

void SweepPage::recall()
{
    const auto settings = openSettings();
    settings->beginGroup(QStringLiteral("sweep"));
    setKeptIndex(ui_->Sweep_Channel_ComboBox, settings->value(QStringLiteral("channel")));
    setKeptIndex(ui_->Sweep_Mode_ComboBox, settings->value(QStringLiteral("kind")));
    setKeptText(ui_->Sweep_Start_Edit, settings->value(QStringLiteral("start")));
    setKeptText(ui_->Sweep_Stop_Edit, settings->value(QStringLiteral("stop")));
    setKeptText(ui_->Sweep_Step_Edit, settings->value(QStringLiteral("step")));
    setKeptText(ui_->Sweep_Points_Edit, settings->value(QStringLiteral("points")));
    setKeptText(ui_->Sweep_Dwell_Edit, settings->value(QStringLiteral("dwell")));
    if (const int late = ui_->Sweep_Late_ComboBox->findText(settings->value(QStringLiteral("late")).toString());
        late >= 0) {
        ui_->Sweep_Late_ComboBox->setCurrentIndex(late);
    }
    setKeptIndex(ui_->Sweep_Power_ComboBox, settings->value(QStringLiteral("power")));
    setKeptText(ui_->Sweep_Repeat_Edit, settings->value(QStringLiteral("passes")));
    setKeptCheck(ui_->Sweep_Continuous_CheckBox, settings->value(QStringLiteral("continuous")));
    setKeptCheck(ui_->Sweep_Back_And_Forth_CheckBox, settings->value(QStringLiteral("backAndForth")));
    setKeptIndex(ui_->Sweep_Other_Channel_ComboBox, settings->value(QStringLiteral("otherChannel")));
    lastFolder_ = settings->value(QStringLiteral("folder")).toString();
    settings->endGroup();
}

void SweepPage::recallList()
{
    const QString list = listFile(*openSettings());
    if (QFileInfo::exists(list)) {
        loadListFile(list, false);
    }
    listChanged_ = false;
}
