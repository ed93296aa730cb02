/*
 * Shows a modular chassis as rows of cards and power bays beside a tree of readings, both filled
 * from one raw block kept on the device. BuildRows makes the rows for both chassis sizes; Prepare
 * then hides those the model lacks and maps slots to cards, so it has to run before a refresh.
 * GetState asks for a new block in the background, and the answer goes through TakeBlock to
 * ShowState, which redraws cards, bays and tree. FUnitData ties a card to its last kind and its
 * tree nodes, which SelectUnit uses to open the rows of a clicked card.
 */
#include "console/visual/chassis/UVF_KQ_Backbone.h"

#include "ui_UVF_KQ_Backbone.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMImages.h"
#include "console/visual/chassis/ALed.h"
#include "console/visual/chassis/U_ImageList.h"
#include "console/visual/chassis/U_LumaSwitch2.h"
#include "console/visual/chassis/U_SwitchImages.h"

#include "common/U_ExceptionLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <stdexcept>

namespace kro::console {
namespace {

using namespace kro::chassis;

// The widest row is the one with two management cards: 52 for the side plate, two holders of 402
// and two gaps of 2 make 860. With the column's margins that is 864, which leaves 16 of
// kCardsWidth for the scroll bar.
constexpr int kSideWidth = 52;
constexpr int kCardWidth = 800;
constexpr int kCardHeight = 81;
constexpr int kPowerWidth = 400;
constexpr int kPowerHeight = 125;
// Qt::UserRole on column 0 already holds the key FindOrAddNode gives a node, so the icon number
// takes the next role.
constexpr int kIconRole = Qt::UserRole + 1;
// The cards with their side pictures and the scroll bar; the tree takes the rest, never less than its minimum.
constexpr int kCardsWidth = 880;
constexpr int kTreeMinWidth = 240;
constexpr int kValueMinWidth = 100;

// The side picture of a row: the row's name on a dark plate.
QLabel* SidePicture(QWidget* Row, const QString& Name, const QString& Text, int Height) {
    auto* side = new QLabel(Text, Row);
    side->setObjectName(Name);
    side->setFixedSize(kSideWidth, Height);
    side->setAlignment(Qt::AlignCenter);
    side->setStyleSheet(QStringLiteral("background: #2d3137; color: #e0e0e0; font-weight: bold;"));
    return side;
}

// A card sits in a holder of its own: reading a definition places the card at (1, 1) of its parent.
QWidget* CardHolder(QWidget* Row, int Width, int Height) {
    auto* holder = new QWidget(Row);
    // The two extra pixels leave a border of one on each side of a card placed at (1, 1).
    holder->setFixedSize(Width + 2, Height + 2);
    return holder;
}

// An unknown name gives a null pixmap, which leaves the label empty instead of raising an error.
QPixmap ListPicture(const TKR_ImageList& List, const QString& Name) {
    const TImageCollectionItem* item = List.Images().ImageByName(Name);
    return item != nullptr ? item->Image : QPixmap();
}

QPixmap DrawnHeader(const QString& Title) {
    QImage image(kCardWidth, 40, QImage::Format_RGB32);
    image.fill(QColor(60, 65, 72));
    QPainter p(&image);
    p.fillRect(2, 2, kCardWidth - 4, 36, QColor(80, 86, 94));
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(18);
    p.setFont(font);
    p.setPen(QColor(232, 232, 232));
    p.drawText(QRect(20, 0, 600, 40), Qt::AlignVCenter | Qt::AlignLeft, Title);
    return QPixmap::fromImage(image);
}

// Expands or collapses Node with everything below it.
void SetExpandedAll(QTreeWidgetItem* Node, bool Expand) {
    Node->setExpanded(Expand);
    for (int i = 0; i < Node->childCount(); ++i) {
        SetExpandedAll(Node->child(i), Expand);
    }
}

} // namespace

TVFM_KQBackbone::TVFM_KQBackbone(QWidget* Owner, bool EnableAdmin, TNetDeviceObserver* Observer, QWidget* ParentPanel)
    : TFM_VisualSwitch(Owner, EnableAdmin, Observer, ParentPanel), ui(std::make_unique<Ui::TVFM_KQBackbone>()) {
    setObjectName(QStringLiteral("TVFM_KQBackbone"));
    // The chassis has no port controls of the base form: its hover panels stay hidden.
    PN_PortState->hide();
    PN_PoEPortState->hide();
    DetectTimer.stop();
    ui->setupUi(this);
    Splitter = ui->Splitter;
    // QSplitter emits this for a dragged handle and not for setSizes, so PlaceSplitter can set
    // sizes itself without being taken for the user.
    connect(Splitter, &QSplitter::splitterMoved, this, [this] { FSplitterMoved = true; });
    ScrollBox1 = ui->ScrollBox1;
    PN_Tree = ui->PN_Tree;
    cxTreeList1 = ui->cxTreeList1;
    // A stretched last column would take its width from the header and undo what FitTreeColumns
    // works out.
    cxTreeList1->header()->setStretchLastSection(false);
    cxTreeList1->setColumnWidth(1, kValueMinWidth);
    cxTreeList1->viewport()->installEventFilter(this);
    // The width hints are taken from rows that are laid out, so a newly opened branch can call for
    // a wider column.
    connect(cxTreeList1, &QTreeWidget::itemExpanded, this, [this] { FitTreeColumns(); });

    FiberPortImages = new TSwitchPortImages(this);
    FiberPortImages->setObjectName(QStringLiteral("FiberPortImages"));
    CoperPortImages = new TSwitchPortImages(this);
    CoperPortImages->setObjectName(QStringLiteral("CoperPortImages"));
    for (TSwitchPortImages* set : {FiberPortImages, CoperPortImages}) {
        set->ColorAdminState = QColor(255, 0, 0);
        set->Colorlink = QColor(0, 255, 0);
        set->ColorSelect = QColor(255, 255, 0);
        set->ColorUplink = QColor(0, 0, 0);
        set->ColorUplinkOutline = QColor(0, 0, 0);
        set->SetDumyImage(SwitchResourcePicture(QStringLiteral("DumyImage")));
    }
    KR_ImageList1 = new TKR_ImageList(this);
    KR_ImageList1->setObjectName(QStringLiteral("KR_ImageList1"));
    for (const char* name : {"PowerImage", "PowerBlankPanel", "Img_Header"}) {
        TImageCollectionItem& item = KR_ImageList1->Images().Add();
        item.ImageName = QString::fromLatin1(name);
        item.Image = QPixmap::fromImage(SwitchResourcePicture(item.ImageName));
    }
    // The power bays take their blank picture from KR_ImageList1 while the rows are built, so the
    // list has to be filled first.
    BuildRows();
    // FormCreate
    FRefreshCount = 5;
}

// Defined here and not in the header because the unique_ptr needs the complete Ui type to delete
// it.
TVFM_KQBackbone::~TVFM_KQBackbone() = default;

// Rows stack in the order of the calls. The side plate is named after the row without its first
// three characters, so PN_LP4 gets Img_LP4, the name BuildRows later looks up. It is two pixels
// higher than Height to match the holders of CardHolder.
QWidget* TVFM_KQBackbone::AddRow(const QString& Name, const QString& Side, int Height) {
    auto* row = new QWidget(ui->ScrollBoxContents);
    row->setObjectName(Name);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(2);
    box->addWidget(SidePicture(row, QStringLiteral("Img_") + Name.mid(3), Side, Height + 2));
    static_cast<QVBoxLayout*>(ui->ScrollBoxContents->layout())->addWidget(row);
    return row;
}

void TVFM_KQBackbone::BuildRows() {
    // AddRow casts the layout of the contents to QVBoxLayout without a test, so this column has to
    // exist before the first row is added.
    auto* column = new QVBoxLayout(ui->ScrollBoxContents);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(2);
    // The contents are held at the column's size hint, so rows that Prepare hides leave no gap and
    // shorten the scroll range.
    column->setSizeConstraint(QLayout::SetFixedSize);

    PN_Diplay = AddRow(QStringLiteral("PN_Diplay"), QString(), 40);
    Img_Header = new QLabel(PN_Diplay);
    Img_Header->setObjectName(QStringLiteral("Img_Header"));
    Img_Header->setFixedSize(kCardWidth + 2, 42);
    // Model 134 keeps this drawn title; for the others Prepare puts a picture from the image list
    // in its place.
    Img_Header->setPixmap(DrawnHeader(QStringLiteral("KQ170 Chassis")));
    PN_Diplay->layout()->addWidget(Img_Header);

    // The row receives the card's parent, so Card must already sit in a holder of its own and not
    // directly in the row. The event filter is what makes a card selectable, as eventFilter
    // watches for its mouse releases.
    const auto addCard = [this](QWidget* Row, TCustomSwitch* Card, int Width, int Height) {
        Card->resize(Width, Height);
        Card->move(1, 1);
        Card->installEventFilter(this);
        Row->layout()->addWidget(Card->parentWidget());
    };
    const auto mp = [&](QWidget* Row, const QString& Name, int Width, int Height, bool KQ170) {
        QWidget* holder = CardHolder(Row, Width, Height);
        auto* card = new TBackboneMP(holder);
        card->setObjectName(Name);
        card->SetIsKQ170(KQ170);
        addCard(Row, card, Width, Height);
        return card;
    };
    // The management rows of both chassis sizes are built: one row with two cards of 400, and two
    // rows with one card of 800 each. Prepare hides the set the model does not use.
    PN_MP01 = AddRow(QStringLiteral("PN_MP01"), QStringLiteral("MP"), 78);
    MP_169_1 = mp(PN_MP01, QStringLiteral("MP_169_1"), 400, 78, false);
    MP_169_2 = mp(PN_MP01, QStringLiteral("MP_169_2"), 400, 78, false);
    PN_MP0 = AddRow(QStringLiteral("PN_MP0"), QStringLiteral("MP 0"), kCardHeight);
    MP_170_1 = mp(PN_MP0, QStringLiteral("MP_170_1"), kCardWidth, kCardHeight, true);
    PN_MP1 = AddRow(QStringLiteral("PN_MP1"), QStringLiteral("MP 1"), kCardHeight);
    MP_170_2 = mp(PN_MP1, QStringLiteral("MP_170_2"), kCardWidth, kCardHeight, true);

    const auto line = [&](int Index) {
        const QString name = QStringLiteral("PN_LP%1").arg(Index);
        PN_LP[Index] = AddRow(name, QStringLiteral("LP\n%1").arg(Index), kCardHeight);
        Img_LP[Index] = PN_LP[Index]->findChild<QLabel*>(QStringLiteral("Img_LP%1").arg(Index));
        auto* card = new TKRO_Switch(CardHolder(PN_LP[Index], kCardWidth, kCardHeight));
        card->setObjectName(QStringLiteral("KRO_Switch_%1").arg(Index));
        card->SlotNo = Index;
        addCard(PN_LP[Index], card, kCardWidth, kCardHeight);
        KRO_Switch[Index] = card;
    };
    const auto fabric = [&](const QString& Row, const QString& Name, int Index) {
        QWidget* panel = AddRow(Row, QStringLiteral("SF %1").arg(Index), kCardHeight);
        auto* card = new TBackboneFabric(CardHolder(panel, kCardWidth, kCardHeight));
        card->setObjectName(Name);
        TCardLeds leds = card->Leds();
        leds.LED_PosX = 651;
        leds.LED_PosY = 30;
        leds.LED_Space = 20;
        card->SetLeds(leds);
        addCard(panel, card, kCardWidth, kCardHeight);
        return std::pair{panel, card};
    };
    // Creation order is display order: slots 0 to 3, the two fabrics, then slots 4 to 7.
    for (int i = 0; i < 4; ++i) {
        line(i);
    }
    std::tie(PN_SF0, SwitchFabric_1) = fabric(QStringLiteral("PN_SF0"), QStringLiteral("SwitchFabric_1"), 0);
    std::tie(PN_SF1, SwitchFabric_2) = fabric(QStringLiteral("PN_SF1"), QStringLiteral("SwitchFabric_2"), 1);
    for (int i = 4; i < 8; ++i) {
        line(i);
    }
    for (TBackboneMP* card : {MP_169_1, MP_169_2, MP_170_1, MP_170_2}) {
        TCardLeds& leds = card->Leds();
        leds.LED_PosX = card == MP_169_1 || card == MP_169_2 ? 344 : 644;
        leds.LED_PosY = 34;
        leds.LED_Space = 10;
        leds.LED_OnColor = QColor(0, 255, 0);
        leds.LED_OffColor = QColor::fromRgb(0xB6CCAA); // 11194038 as the form's BGR value
    }

    const auto power = [&](const QString& Row, int First) {
        QWidget* panel = AddRow(Row, QStringLiteral("PWR"), kPowerHeight);
        // A row holds two bays: First 0 fills entries 0 and 1, First 2 fills entries 2 and 3. The
        // lamp is a child of its bay and starts hidden, since a bay is drawn empty until
        // ShowPowerBays finds a kind for it.
        for (int k = First; k < First + 2; ++k) {
            auto* bay = new QLabel(panel);
            bay->setObjectName(QStringLiteral("Img_Power_%1").arg(k));
            bay->setFixedSize(kPowerWidth, kPowerHeight);
            bay->setPixmap(ListPicture(*KR_ImageList1, QStringLiteral("PowerBlankPanel")));
            bay->installEventFilter(this);
            auto* led = new TLed(bay);
            led->setObjectName(QStringLiteral("PowerLED_%1").arg(k));
            led->SetLEDStyle(LEDSmall);
            led->setGeometry(370, 12, 16, 16);
            led->hide();
            panel->layout()->addWidget(bay);
            Img_Power[k] = bay;
            PowerLED[k] = led;
        }
        return panel;
    };
    Panel1 = power(QStringLiteral("Panel1"), 0);
    Panel12 = power(QStringLiteral("Panel12"), 2);
}

// ---- Creation and binding

std::unique_ptr<IFrontPanel> CreateBackboneView(QWidget* Screen, QWidget* Panel, TKRODevice* Device, bool AdminEnable,
                                                TNetDeviceObserver* Observer) {
    // The caller owns the view through the returned pointer, yet adding it to the layout also
    // makes it a child of Panel. The view therefore has to be released before Panel is destroyed,
    // or Panel would delete it too.
    auto view = std::make_unique<TVFM_KQBackbone>(Screen, AdminEnable, Observer, Panel);
    if (Panel != nullptr) {
        auto* box = qobject_cast<QVBoxLayout*>(Panel->layout());
        // A panel without a layout gets one. A panel with a layout of another kind keeps it, and
        // the view is then only sized to the panel.
        if (box == nullptr && Panel->layout() == nullptr) {
            box = new QVBoxLayout(Panel);
            box->setContentsMargins(0, 0, 0, 0);
        }
        if (box != nullptr) {
            box->addWidget(view.get());
        }
        view->resize(Panel->size());
    }
    // The order matters: Prepare places the splitter from the width set above and makes the slot
    // map, and the refresh needs that map to find its cards.
    view->Prepare(Device);
    view->show();
    view->RefreshPortState();
    return view;
}

// This method only hides rows and does not show any again, so it expects a freshly built view and
// the model that view is made for.
void TVFM_KQBackbone::Prepare(TKRODevice* Device) {
    FDevice = Device;
    PlaceSplitter();
    const QStringList folders = BackboneHooks.ModelFolders;
    // FModelFolder is the last place ReadDefinition looks in and the folder its message names when
    // the file is nowhere to be found.
    FModelFolder = folders.isEmpty() ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Model"))
                                     : folders.last();
    FLineCards.fill(nullptr);
    // On this model slot, row and array index agree for all eight line cards.
    if (Is134()) {
        PN_MP01->hide();
        for (int i = 0; i < 8; ++i) {
            FLineCards[i] = KRO_Switch[i];
        }
        return;
    }
    Img_Header->setPixmap(ListPicture(*KR_ImageList1, QStringLiteral("Img_Header")));
    for (QWidget* row : {PN_MP0, PN_MP1, PN_LP[2], PN_LP[3], PN_LP[6], PN_LP[7]}) {
        row->hide();
    }
    // Slots 2 and 3 of the smaller chassis use cards 4 and 5, which sit below the fabrics, so two
    // line cards show above the fabrics and two below. The unused entries have to stay at the end
    // of the map.
    FLineCards = {KRO_Switch[0], KRO_Switch[1], KRO_Switch[4], KRO_Switch[5], nullptr, nullptr, nullptr, nullptr};
    // The four visible rows are labelled as slots 0 to 3.
    Img_LP[4]->setText(Img_LP[2]->text());
    Img_LP[5]->setText(Img_LP[3]->text());
}

// The observer is pointed at the device only when its agent state is 1, but the refresh runs in
// any other state as well. When TakeDevice refuses, nothing changes.
void TVFM_KQBackbone::Set_Switch(TKRODevice* Device) {
    if (!TakeDevice(Device)) {
        return;
    }
    if (Device->AgentState() == 1) {
        PointObserverAt(*Device);
    }
    RefreshPortState();
}

void TVFM_KQBackbone::resizeEvent(QResizeEvent* Event) {
    TFM_VisualSwitch::resizeEvent(Event);
    PlaceSplitter();
}

void TVFM_KQBackbone::PlaceSplitter() {
    // Once the user has dragged the handle, later resizes leave the split alone. The null test
    // covers calls that come before the form is set up.
    if (FSplitterMoved || Splitter == nullptr) {
        return;
    }
    // At a width of 1200 the tree gets 320 and the cards 880. At 1000 the request is 240 and 880,
    // more than there is, and QSplitter shares out the shortage.
    const int tree = std::max(width() - kCardsWidth, kTreeMinWidth);
    Splitter->setSizes({tree, std::max(width() - tree, kCardsWidth)});
    FitTreeColumns();
}

void TVFM_KQBackbone::FitTreeColumns() {
    if (cxTreeList1 == nullptr) {
        return;
    }
    // The texts decide, whatever width the panel had when the view was made: no root or value reads "...".
    const QAbstractItemView* view = cxTreeList1;
    // QTreeView makes sizeHintForColumn protected while its base class has it public, hence the
    // call through the base pointer.
    const int value = std::max(view->sizeHintForColumn(1), kValueMinWidth);
    // With a viewport of 260 and a value column of 100 the first column gets at least 160. A
    // longer name makes it wider than that, and the tree then scrolls sideways instead of cutting
    // the text.
    const int unit = std::max(view->sizeHintForColumn(0), cxTreeList1->viewport()->width() - value);
    cxTreeList1->setColumnWidth(1, value);
    cxTreeList1->setColumnWidth(0, unit);
}

bool TVFM_KQBackbone::Is134() const {
    return FDevice != nullptr && FDevice->ModelCode() == 134;
}

int TVFM_KQBackbone::ShownSlots() const {
    return Is134() ? 8 : 4;
}

// Slot counts from 1, while FLineCards, SlotNo and the row labels count from 0. Null means a
// number out of range or a slot the smaller chassis does not have.
TKRO_Switch* TVFM_KQBackbone::LineCard(int Slot) const {
    return Slot >= 1 && Slot <= 8 ? FLineCards[Slot - 1] : nullptr;
}

// A Unit other than 0 means the second card. Callers use the result without a null test, so the
// rows must have been built.
TBackboneMP* TVFM_KQBackbone::ManagementCard(int Unit) const {
    if (Is134()) {
        return Unit == 0 ? MP_170_1 : MP_170_2;
    }
    return Unit == 0 ? MP_169_1 : MP_169_2;
}

// This only looks and gives null for a card without an entry, so a const caller cannot add one by
// accident.
const TBackboneUnitData* TVFM_KQBackbone::UnitData(const TCustomSwitch* Card) const {
    const auto found = FUnitData.find(Card);
    return found == FUnitData.end() ? nullptr : &found->second;
}

// Adds an empty entry on first use. SetUnitKind tells a new card by its missing entry, so calling
// this earlier for a card makes SetUnitKind skip the first placing of the dummy picture.
TBackboneUnitData& TVFM_KQBackbone::DataOf(TCustomSwitch* Card) {
    return FUnitData[Card];
}

void TVFM_KQBackbone::Log(const QString& Text) const {
    // A hook that is set takes the text instead of the program's log, not in addition to it.
    if (BackboneHooks.LogAssertion) {
        BackboneHooks.LogAssertion(Text);
    } else {
        LogAssertion(__FILE__, __LINE__, Text, nullptr);
    }
}

// ---- Refresh

void TVFM_KQBackbone::TimerRefresh() {
    // A tick that is turned away here is not counted, so a view that was hidden goes on from the
    // count it had.
    if (FDevice == nullptr || !LinkUp() || Closing() || !IsActive() || !isVisible()) {
        return;
    }
    // The counter is the options' to guard; the refresh itself asks the server and runs after the lock is let go.
    bool refresh = false;
    TAppOptions* options = AppOptions();
    if (options != nullptr) {
        options->Lock();
    }
    // After a refresh the count runs 1, 2, 3, 4, 5 and the next tick refreshes again, which makes
    // one refresh in five ticks. Without options there is no lock to take, and the counting is the
    // same.
    if (FRefreshCount >= 5) {
        FRefreshCount = 1;
        refresh = true;
    } else {
        ++FRefreshCount;
    }
    if (options != nullptr) {
        options->Unlock();
    }
    if (refresh) {
        RefreshPortState();
    }
}

TBackboneUnits TVFM_KQBackbone::Units() const {
    // BackboneBlockOf gets a bare pointer and no length, so the size has to be tested here. With
    // no device or a short block a default block is read, which lets the callers work without a
    // test of their own.
    if (FDevice == nullptr || FDevice->ChassisBlock.size() < kChassisBlockSize) {
        return ReadBackboneUnits(TBackboneChassisBlock{});
    }
    return ReadBackboneUnits(BackboneBlockOf(FDevice->ChassisBlock.data()));
}

// Either starts a fetch and leaves the drawing to its answer, or draws the last block at once.
// FFetching keeps a second request from going out while one is under way.
void TVFM_KQBackbone::GetState() {
    if (FDevice == nullptr || Closing() || !LinkUp()) {
        return;
    }
    // The block on its way shows the chassis when it comes.
    if (FFetching) {
        return;
    }
    const int agent = FDevice->AgentState();
    // In agent states 0, 2 and 6 the && stops before FetchBlock, so no request is sent and the
    // last block is drawn.
    if (agent != 0 && agent != 2 && agent != 6 && FetchBlock()) {
        return;
    }
    // Nothing asked, or the link busy with another request: the last block, and the next refresh asks again.
    ShowState();
}

bool TVFM_KQBackbone::FetchBlock() {
    // The answer can come after the view is gone; the QPointer is null by then and the answer is
    // dropped. The id is copied because the view may show another device when the block arrives,
    // which TakeBlock checks. The callback has to run on the GUI thread, since it ends in widget
    // calls.
    const QPointer<TVFM_KQBackbone> self(this);
    const std::int32_t id = FDevice->DEVICE_ID;
    auto done = [self, id](const QByteArray& Block) {
        if (self) {
            self->FFetching = false;
            self->TakeBlock(id, Block);
        }
    };
    // Set before the request goes out: a hook may call done at once, and setting the flag
    // afterwards would leave it on for good and keep GetState from asking again.
    FFetching = true;
    bool sent = false;
    if (BackboneHooks.RequestBackboneData) {
        sent = BackboneHooks.RequestBackboneData(id, done);
    } else if (eDM() != nullptr && eDM()->ManageSocket() != nullptr) {
        sent = eDM()->ManageSocket()->BackboneDataInBackground(id, done);
    }
    // Without this reset GetState would go on returning early, waiting for the answer to a request
    // that was not sent.
    if (!sent) {
        FFetching = false;
    }
    return sent;
}

void TVFM_KQBackbone::TakeBlock(std::int32_t DeviceID, const QByteArray& Block) {
    // A view that shows another device by now, or a console on its way out, takes nothing.
    if (FDevice == nullptr || FDevice->DEVICE_ID != DeviceID || Closing()) {
        return;
    }
    // A short block is dropped and the previous one stays in place, while a longer one is cut to
    // kChassisBlockSize. The view is drawn again in both cases.
    if (Block.size() >= static_cast<qsizetype>(kChassisBlockSize)) {
        FDevice->ChassisBlock.assign(Block.constBegin(), Block.constBegin() + kChassisBlockSize);
        ++FBlocksTaken;
    }
    ShowState();
}

void TVFM_KQBackbone::ShowState() {
    // An error in the cards or bays ends that part for this pass and puts its text on screen; the
    // tree below is still filled. The columns are fitted once the tree has its new texts, and
    // StateShown goes out last, so its listeners find the finished state.
    try {
        ShowUnits();
        ShowPowerBays(Units());
    } catch (const std::exception& e) {
        ShowErrorText(QString::fromUtf8(e.what()));
    }
    ShowResources();
    ShowOperatingState();
    FitTreeColumns();
    Q_EMIT StateShown();
}

void TVFM_KQBackbone::ShowUnits() {
    const TBackboneUnits units = Units();
    for (int u = 0; u < 2; ++u) {
        TBackboneMP* card = ManagementCard(u);
        // The kind goes first, because it settles whether the card is blank; master and power are
        // set only on a card that is not.
        SetUnitKind(card, units.Management[u].Kind);
        if (!card->IsBlank()) {
            card->SetIsMaster(units.Management[u].Master != 0);
            card->SetPowerOn(units.Management[u].Power != 0);
        }
    }
    for (int u = 0; u < 2; ++u) {
        TBackboneFabric* card = u == 0 ? SwitchFabric_1 : SwitchFabric_2;
        if (u == 1 && !Is134()) {
            card->SetIsBlank(units.Fabric[u].Kind == 0);
        }
        SetUnitKind(card, units.Fabric[u].Kind);
        if (!card->IsBlank()) {
            // A fabric card has one lamp for each line card slot. It is lit when the slot has a
            // kind, its Online is exactly 1 and its Working is not 0, so a card with Online 2
            // leaves its lamp dark.
            for (int s = 0; s < kChassisCardCount; ++s) {
                const TBackboneCardValues& c = units.Cards[s];
                card->SetLedState(s, c.Kind != 0 && c.Online == 1 && c.Working != 0);
            }
        }
    }
    for (int s = 1; s <= kChassisCardCount; ++s) {
        TKRO_Switch* card = LineCard(s);
        if (card == nullptr) {
            // The slot map has its nulls at the end, so the first one means this chassis has no
            // further slots.
            break;
        }
        const int kind = units.Cards[s - 1].Kind;
        // SetUnitKind has to follow this line: it blanks a card again when its definition could
        // not be read, which the kind alone does not tell.
        card->SetIsBlank(kind == 0);
        SetUnitKind(card, kind);
        if (!card->IsBlank()) {
            // The port list has to be built before ShowPortLinks runs below, as that takes the
            // ports from it by index.
            card->BuildPortList();
            if (!Is134()) {
                // The cards were made with their own index as SlotNo, which is wrong for those
                // that stand in for other slots here: at s = 3 the card is KRO_Switch[4], and its
                // number goes from 4 to 2. ShowUnitInfo passes this number on.
                card->SlotNo = s - 1;
                for (int j = 0; j < card->PortListCount(); ++j) {
                    card->PortByIndex(j)->SetIsUplink(false);
                }
            }
        }
    }
    ShowPortLinks();
}

void TVFM_KQBackbone::ShowPowerBays(const TBackboneUnits& Units) {
    for (int k = 0; k < 4; ++k) {
        const TBackbonePowerValues& bay = Units.Powers[k];
        // A bay with kind 0 is empty, so it shows the blank panel and no lamp. The lamp keeps its
        // old value while hidden and gets a new one as soon as a kind is back.
        if (bay.Kind != 0) {
            Img_Power[k]->setPixmap(ListPicture(*KR_ImageList1, QStringLiteral("PowerImage")));
            PowerLED[k]->show();
            PowerLED[k]->SetValue(bay.Working != 0);
        } else {
            Img_Power[k]->setPixmap(ListPicture(*KR_ImageList1, QStringLiteral("PowerBlankPanel")));
            PowerLED[k]->hide();
        }
    }
}

// The folders are tried in order, and the first one that has the file decides. When that file is
// too big or cannot be opened the method throws and does not go on to the next folder. Path is set
// before each throw, so the message can name the file.
QByteArray TVFM_KQBackbone::ReadDefinition(int Kind, QString* Path) const {
    const QString name = BackboneDefinitionFile(Kind);
    QStringList folders = BackboneHooks.ModelFolders;
    // Folders given by the hook replace the usual ones altogether. Otherwise the Model folder
    // under AppPath, when that is set, comes before the one Prepare chose.
    if (folders.isEmpty()) {
        if (const TAppOptions* options = AppOptions(); options != nullptr && !options->AppPath.isEmpty()) {
            folders << QDir(options->AppPath).filePath(QStringLiteral("Model"));
        }
        folders << FModelFolder;
    }
    for (const QString& folder : folders) {
        QFile file(QDir(folder).filePath(name));
        if (!file.exists()) {
            continue;
        }
        *Path = file.fileName();
        if (file.size() > kMaxDefinitionBytes || !file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(QStringLiteral("Cannot open file \"%1\".").arg(*Path).toStdString());
        }
        return file.readAll();
    }
    *Path = QDir(FModelFolder).filePath(name);
    throw std::runtime_error(QStringLiteral("Cannot open file \"%1\". The file does not exist.")
                                 .arg(QDir::toNativeSeparators(*Path))
                                 .toStdString());
}

// Loads a card's definition when its kind changes and does little otherwise, so it can be called
// at every refresh. After a failed load the card is blank with the dummy picture, and the error is
// thrown on to ShowState.
void TVFM_KQBackbone::SetUnitKind(TCustomSwitch* Card, int Kind) {
    auto* line = qobject_cast<TKRO_Switch*>(Card);
    const bool copper = Card == MP_169_1 || Card == MP_169_2;
    const QImage& dummy = copper ? CoperPortImages->DumyImage() : FiberPortImages->DumyImage();
    // This has to be tested before DataOf, which adds the missing entry and would make every card
    // look known.
    const bool first = FUnitData.find(Card) == FUnitData.end();
    TBackboneUnitData& data = DataOf(Card);
    if (first) {
        Card->FrontImage = dummy;
        Card->update();
    }
    if (data.UnitKind == Kind) {
        // A card whose definition could not be read stays blank until its kind changes.
        if (data.LoadFailed) {
            Card->SetIsBlank(true);
        }
        return;
    }
    // The new kind is stored before the file is read. A definition that cannot be read is thus
    // tried and reported once, not at each refresh, and LoadFailed keeps the card blank in the
    // meantime.
    data.UnitKind = static_cast<std::uint8_t>(Kind);
    data.LoadFailed = false;
    Card->SetIsBlank(Kind == 0);
    if (Kind == 0) {
        Card->FrontImage = dummy;
        Card->update();
        return;
    }
    // This lambda ends in a throw and does not return. The code after each call relies on that,
    // because it goes on as if the definition had been read and loaded.
    const auto fail = [&](const QString& Text) {
        data.LoadFailed = true;
        Card->SetIsBlank(true);
        Card->FrontImage = dummy;
        Card->update();
        throw std::runtime_error(Text.toStdString());
    };
    QString path;
    QByteArray definition;
    try {
        definition = ReadDefinition(Kind, &path);
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
    }
    const TLoadResult loaded = LoadSwitchFromStream(*Card, definition);
    if (!loaded.Ok) {
        fail(loaded.Error);
    }
    Card->ClassImageName = path;
    // Port modules are handled for line cards only; for a management or fabric card the cast at
    // the top gave null and the work is done here.
    if (line != nullptr) {
        for (int m = 0; m < line->PortModules().Count(); ++m) {
            TSwitchPortModule* module = line->PortModules().Items(m);
            // The picture sets are the view's; the definition names them.
            if (module->PortImages() == nullptr) {
                module->SetPortImages(module->PortType() == pt_Coper ? CoperPortImages : FiberPortImages);
            }
            for (int p = 0; p < module->Ports().Count(); ++p) {
                module->Ports().Items(p)->Port().SetIsUplink(false);
            }
        }
    }
}

void TVFM_KQBackbone::ShowPortLinks() {
    const TBackboneUnits units = Units();
    for (int s = 1; s <= ShownSlots(); ++s) {
        TKRO_Switch* card = LineCard(s);
        const TBackboneCardValues& values = units.Cards[s - 1];
        if (card == nullptr || values.Kind == 0) {
            continue;
        }
        // The skip above comes before this call, so each BeginUpdate is matched by its EndUpdate.
        card->BeginUpdate();
        // The ports the block reports that the card's definition has.
        const int count = std::min(values.PortCount, card->PortListCount());
        for (int j = 0; j < count; ++j) {
            // The test wants exactly 1 after the two values are combined. A port value of 1 with
            // Online 1 gives 1 and the link shows on; with Online 2 the result is 0 and the link
            // shows off, so a card that is not online has no lit ports.
            const bool on = (values.Ports[j] & values.Online) == 1;
            card->PortByIndex(j)->SetPortState(on ? pst_LinkOn : pst_LinkOff);
        }
        card->EndUpdate();
    }
}

// ---- The tree

QIcon TVFM_KQBackbone::TreeIcon(int Icon) const {
    // Without a data module or its images the nodes simply have no picture, and the tree still
    // works. A null image ends in the same empty icon.
    if (eDM() == nullptr || eDM()->Images() == nullptr) {
        return QIcon();
    }
    const QImage image = eDM()->Images()->ImageList().Image(Icon);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

void TVFM_KQBackbone::SetIcon(QTreeWidgetItem* Node, int Icon) const {
    // The number is kept beside the picture, so a node still tells which icon it has when no
    // picture could be found.
    Node->setData(0, kIconRole, Icon);
    Node->setIcon(0, TreeIcon(Icon));
}

QTreeWidgetItem* TVFM_KQBackbone::FindOrAddNode(QTreeWidgetItem* Parent, const QString& Name,
                                                QHash<QString, QTreeWidgetItem*>& Nodes) {
    const QString parentKey = Parent == nullptr ? QString() : Parent->data(0, Qt::UserRole).toString();
    // The key is the path from the root, which lets equal names stand under different parents: the
    // first management unit's processor row is Resource/Management/MP #0/CPU. A name is unique
    // only among its siblings, and changing a label changes the key.
    const QString key = parentKey.isEmpty() ? Name : parentKey + QStringLiteral("/") + Name;
    // Nodes are found again instead of rebuilt at each refresh. This keeps open branches open and
    // the node pointers in FUnitData valid.
    if (QTreeWidgetItem* found = Nodes.value(key)) {
        return found;
    }
    auto* node = Parent == nullptr ? new QTreeWidgetItem(cxTreeList1) : new QTreeWidgetItem(Parent);
    node->setText(0, Name);
    node->setData(0, Qt::UserRole, key);
    // The roots and their groups read bold.
    if (Parent == nullptr || Parent->parent() == nullptr) {
        QFont font = node->font(0);
        font.setBold(true);
        node->setFont(0, font);
        node->setFont(1, font);
    }
    Nodes.insert(key, node);
    return node;
}

// The row is looked up in FStateNodes, so Parent has to be a node of the operating state branch.
// The resource rows go through FindOrAddNode with their own map.
QTreeWidgetItem* TVFM_KQBackbone::SetValueRow(QTreeWidgetItem* Parent, int Icon, const QString& Text,
                                              const QString& Name) {
    QTreeWidgetItem* node = FindOrAddNode(Parent, Name, FStateNodes);
    node->setText(1, Text);
    SetIcon(node, Icon);
    return node;
}

void TVFM_KQBackbone::AddMemoryRows(QTreeWidgetItem* Unit, const TBackboneUnitValues& Values) {
    const std::optional<QString> memory = MemoryText(Values.FreeMemory, Values.TotalMemory);
    // The throw comes before a memory row is touched. ShowResources catches it for this unit, logs
    // it and goes on with the next one.
    if (!memory) {
        throw std::runtime_error("Floating point division by zero");
    }
    QTreeWidgetItem* row = FindOrAddNode(Unit, QStringLiteral("Memory"), FResourceNodes);
    row->setText(1, *memory);
    SetIcon(row, 41);
    QTreeWidgetItem* free = FindOrAddNode(row, QStringLiteral("Free"), FResourceNodes);
    free->setText(1, MemoryAmountText(Values.FreeMemory));
    SetIcon(free, 37);
    QTreeWidgetItem* total = FindOrAddNode(row, QStringLiteral("Total"), FResourceNodes);
    total->setText(1, MemoryAmountText(Values.TotalMemory));
    SetIcon(total, 37);
}

void TVFM_KQBackbone::AddUnitResource(QTreeWidgetItem* Unit, const TBackboneUnitValues& Values, bool TwoCpus) {
    QTreeWidgetItem* cpu = FindOrAddNode(Unit, QStringLiteral("CPU"), FResourceNodes);
    SetIcon(cpu, 40);
    // The label is part of the node's key, so the one and two processor forms are separate rows,
    // and TwoCpus should stay the same for a given unit. With Cpu1 at 12 and Cpu2 at 30 the two
    // processor form reads 12 / 30.
    QTreeWidgetItem* use = FindOrAddNode(
        cpu, TwoCpus ? QStringLiteral("Untilization(C1/C2)") : QStringLiteral("Untilization"), FResourceNodes);
    use->setText(1,
                 TwoCpus ? QStringLiteral("%1 / %2").arg(Values.Cpu1).arg(Values.Cpu2) : QString::number(Values.Cpu1));
    SetIcon(use, 37);
    QTreeWidgetItem* temperature = FindOrAddNode(cpu, QStringLiteral("Temperature"), FResourceNodes);
    temperature->setText(1, QString::number(Values.Temperature));
    SetIcon(temperature, 37);
    // Memory goes last because it can throw; the processor and temperature rows are already up to
    // date by then.
    AddMemoryRows(Unit, Values);
}

void TVFM_KQBackbone::ShowResources() {
    const TBackboneUnits units = Units();
    if (FResourceRoot == nullptr) {
        FResourceRoot = FindOrAddNode(nullptr, QStringLiteral("Resource"), FResourceNodes);
        SetIcon(FResourceRoot, 14);
    }
    // A unit whose rows fail is logged and the rest of its rows skipped; the other units still show.
    const auto unit = [&](QTreeWidgetItem* Group, const QString& Name, TCustomSwitch* Card,
                          const TBackboneUnitValues& Values, bool TwoCpus) {
        QTreeWidgetItem* node = FindOrAddNode(Group, Name, FResourceNodes);
        // The node is noted before its rows are filled, so a click on the card can open it even
        // when the rows fail.
        if (Card != nullptr) {
            DataOf(Card).ResourceNode = node;
        }
        try {
            AddUnitResource(node, Values, TwoCpus);
        } catch (const std::exception& e) {
            Log(QStringLiteral("ShowResources(%1) : %2").arg(Name, QString::fromUtf8(e.what())));
        }
        return node;
    };
    QTreeWidgetItem* management = FindOrAddNode(FResourceRoot, QStringLiteral("Management"), FResourceNodes);
    SetIcon(management, 39);
    for (int u = 0; u < 2; ++u) {
        const TBackboneUnitValues& v = units.Management[u];
        if (v.Kind != 0) {
            // The group has one text for both units, so with two units present the kind name of
            // the second one stays.
            management->setText(1, BackboneKindName(v.Kind));
            unit(management, QStringLiteral("MP #%1").arg(u), ManagementCard(u), v, Is134());
        }
    }
    QTreeWidgetItem* fabric = FindOrAddNode(FResourceRoot, QStringLiteral("Switch Fabric"), FResourceNodes);
    SetIcon(fabric, 2);
    for (int u = 0; u < 2; ++u) {
        const TBackboneUnitValues& v = units.Fabric[u];
        if (v.Kind != 0) {
            fabric->setText(1, BackboneKindName(v.Kind));
            unit(fabric, QStringLiteral("SF #%1").arg(u), u == 0 ? SwitchFabric_1 : SwitchFabric_2, v, false);
        }
    }
    QTreeWidgetItem* interfaces = FindOrAddNode(FResourceRoot, QStringLiteral("Interface"), FResourceNodes);
    SetIcon(interfaces, 32);
    for (int s = 1; s <= ShownSlots(); ++s) {
        const TBackboneCardValues& v = units.Cards[s - 1];
        if (v.Kind != 0) {
            QTreeWidgetItem* node = FindOrAddNode(interfaces, QStringLiteral("Slot #%1").arg(s - 1), FResourceNodes);
            node->setText(1, BackboneKindName(v.Kind));
            SetIcon(node, 6);
            // This call gets the same parent and name, so it finds the node made just above, adds
            // the rows below it and ties it to the card.
            unit(interfaces, node->text(0), LineCard(s), v, false);
        }
    }
}

void TVFM_KQBackbone::ShowOperatingState() {
    const TBackboneUnits units = Units();
    if (FStateRoot == nullptr) {
        FStateRoot = FindOrAddNode(nullptr, QStringLiteral("Operating State"), FStateNodes);
        SetIcon(FStateRoot, 14);
    }
    // Each step catches its own errors, so a failure in one part leaves the others to be shown.
    // The fabrics get one step each, while the management units share one and a failure in the
    // first also skips the second.
    const auto step = [&](const QString& Tag, const std::function<void()>& Rows) {
        try {
            Rows();
        } catch (const std::exception& e) {
            Log(QStringLiteral("ShowOperatingState(%1) : %2").arg(Tag, QString::fromUtf8(e.what())));
        }
    };
    QTreeWidgetItem* management = FindOrAddNode(FStateRoot, QStringLiteral("Management"), FStateNodes);
    SetIcon(management, 39);
    QTreeWidgetItem* fabric = FindOrAddNode(FStateRoot, QStringLiteral("Switch Fabric"), FStateNodes);
    SetIcon(fabric, 2);
    QTreeWidgetItem* interfaces = FindOrAddNode(FStateRoot, QStringLiteral("Interface"), FStateNodes);
    SetIcon(interfaces, 32);
    QTreeWidgetItem* power = FindOrAddNode(FStateRoot, QStringLiteral("Power"), FStateNodes);
    SetIcon(power, 10);
    QTreeWidgetItem* fan = FindOrAddNode(FStateRoot, QStringLiteral("FAN"), FStateNodes);
    SetIcon(fan, 42);

    step(QStringLiteral("Management"), [&] {
        for (int u = 0; u < 2; ++u) {
            const TBackboneUnitValues& v = units.Management[u];
            if (v.Kind == 0) {
                continue;
            }
            management->setText(1, BackboneKindName(v.Kind));
            QTreeWidgetItem* node = FindOrAddNode(management, QStringLiteral("MP #%1").arg(u), FStateNodes);
            // The node is stored with the card so that ExpandPaths can find it when the card is
            // clicked.
            DataOf(ManagementCard(u)).StateNode = node;
            SetValueRow(node, 37, MasterText(v.Master), QStringLiteral("Master"));
            SetValueRow(node, 37, OnlineText(v.Online), QStringLiteral("Online"));
            SetValueRow(node, 37, WorkingText(v.Working), QStringLiteral("Working"));
            SetValueRow(node, 37, PowerText(v.Power), QStringLiteral("Power"));
        }
    });
    for (int u = 0; u < 2; ++u) {
        step(QStringLiteral("Switch Fabric #%1").arg(u), [&] {
            const TBackboneUnitValues& v = units.Fabric[u];
            if (v.Kind == 0) {
                return;
            }
            fabric->setText(1, BackboneKindName(v.Kind));
            QTreeWidgetItem* node = FindOrAddNode(fabric, QStringLiteral("SF #%1").arg(u), FStateNodes);
            DataOf(u == 0 ? SwitchFabric_1 : SwitchFabric_2).StateNode = node;
            // For a fabric the Online row is written only for the values 1 and 2; the other units
            // write theirs for whatever value comes.
            if (v.Online == 1 || v.Online == 2) {
                SetValueRow(node, 37, OnlineText(v.Online), QStringLiteral("Online"));
            }
            SetValueRow(node, 37, WorkingText(v.Working), QStringLiteral("Working"));
            SetValueRow(node, 37, PowerText(v.Power), QStringLiteral("Power"));
        });
    }
    step(QStringLiteral("Interface"), [&] {
        for (int s = 1; s <= ShownSlots(); ++s) {
            const TBackboneCardValues& v = units.Cards[s - 1];
            if (v.Kind == 0) {
                continue;
            }
            QTreeWidgetItem* node = FindOrAddNode(interfaces, QStringLiteral("LP Slot #%1").arg(s - 1), FStateNodes);
            node->setText(1, BackboneKindName(v.Kind));
            SetIcon(node, 6);
            if (TKRO_Switch* card = LineCard(s)) {
                DataOf(card).StateNode = node;
            }
            SetValueRow(node, 37, OnlineText(v.Online), QStringLiteral("Online"));
            SetValueRow(node, 37, WorkingText(v.Working), QStringLiteral("Working"));
            SetValueRow(node, 37, PowerText(v.Power), QStringLiteral("Power"));
        }
    });
    step(QStringLiteral("Power"), [&] {
        for (int k = 0; k < 4; ++k) {
            const TBackbonePowerValues& v = units.Powers[k];
            if (v.Kind == 0) {
                continue;
            }
            QTreeWidgetItem* node = FindOrAddNode(power, QStringLiteral("Power #%1").arg(k), FStateNodes);
            node->setText(1, BackboneKindName(v.Kind));
            SetValueRow(node, 37, OnlineText(v.Online), QStringLiteral("Online"));
            SetValueRow(node, 37, WorkingText(v.Working), QStringLiteral("Working"));
        }
    });
    step(QStringLiteral("FAN"), [&] {
        fan->setText(1, Is134() ? QStringLiteral("KQ170 FAN") : QStringLiteral("KQ169 FAN"));
        SetValueRow(fan, 37, OnlineText(units.Fan.Online), QStringLiteral("Online"));
        SetValueRow(fan, 37, WorkingText(units.Fan.Working), QStringLiteral("Working"));
        for (int k = 0; k < units.Fan.Count; ++k) {
            // Bit k of the mask stands for fan k, and a set bit means good. With a Count of 3 and
            // a mask of binary 101, fans 0 and 2 read Ok and fan 1 reads Fail with the other icon.
            const bool good = (units.Fan.Mask >> k & 1u) != 0;
            SetValueRow(fan, good ? 37 : 23, good ? QStringLiteral("Ok") : QStringLiteral("Fail"),
                        QStringLiteral(" # %1").arg(k));
        }
    });
}

// ---- Selection

bool TVFM_KQBackbone::eventFilter(QObject* Watched, QEvent* Event) {
    // The first column's width depends on the viewport, which also changes when the splitter is
    // dragged or a scroll bar appears, without a resize of the view itself.
    if (Event->type() == QEvent::Resize && cxTreeList1 != nullptr && Watched == cxTreeList1->viewport()) {
        FitTreeColumns();
    }
    // The filter also sits on the power bays, but those are plain labels and the cast leaves them
    // out. The button is not tested, so a release of any of them selects, and the event goes on to
    // the base class.
    if (Event->type() == QEvent::MouseButtonRelease) {
        if (auto* card = qobject_cast<TCustomSwitch*>(Watched)) {
            SelectUnit(card);
        }
    }
    return TFM_VisualSwitch::eventFilter(Watched, Event);
}

void TVFM_KQBackbone::ExpandPaths(TCustomSwitch* Card, bool Expand) {
    const TBackboneUnitData* data = UnitData(Card);
    if (data == nullptr) {
        return;
    }
    // Both roots are closed completely first, so that only the branches of this card are open in
    // the end. A card without a state node leaves the rest of the tree as it is.
    if (data->StateNode != nullptr) {
        for (QTreeWidgetItem* root : {FResourceRoot, FStateRoot}) {
            if (root != nullptr) {
                SetExpandedAll(root, false);
            }
        }
    }
    for (QTreeWidgetItem* node : {data->ResourceNode, data->StateNode}) {
        if (node == nullptr) {
            continue;
        }
        SetExpandedAll(node, Expand);
        // Opening the node alone would not bring it into view, as its group and root have to be
        // open too. When Expand is false the same two levels are closed.
        if (QTreeWidgetItem* parent = node->parent()) {
            parent->setExpanded(Expand);
            if (QTreeWidgetItem* grand = parent->parent()) {
                grand->setExpanded(Expand);
            }
        }
    }
}

void TVFM_KQBackbone::SelectUnit(TCustomSwitch* Card) {
    if (Card == FSelected) {
        return;
    }
    // The old card's branches are closed before the new card's are opened. Both may lie in the
    // same group, and the other way round the group just opened would be closed again.
    if (FSelected) {
        FSelected->SetSelected(false);
        ExpandPaths(FSelected, false);
    }
    // A click on a blank card clears the selection, because a blank card has nothing to show.
    FSelected = Card != nullptr && !Card->IsBlank() ? Card : nullptr;
    if (FSelected) {
        FSelected->SetSelected(true);
        ExpandPaths(FSelected, true);
    }
    ShowUnitInfo();
}

void TVFM_KQBackbone::ShowUnitInfo() {
    auto* line = qobject_cast<TKRO_Switch*>(FSelected.data());
    TPortInfoRecord record;
    // Only a line card passes on the device and its slot number, counted from 0. With no
    // selection, or with a management or fabric card, the host gets a null device and -1.
    record.Device = line != nullptr ? FDevice : nullptr;
    record.Number = line != nullptr ? line->SlotNo : -1;
    // The window is found at run time from wherever the view sits. When it is not an IPortInfoHost
    // the record goes nowhere, and the selection itself still works.
    if (auto* host = dynamic_cast<IPortInfoHost*>(window())) {
        host->ShowBackboneUnitInfo(record);
    }
}

} // namespace kro::console
