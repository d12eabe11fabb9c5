/*
 * Ties the stage to the movie root by two signals: the start of the main timeline and a pulse on
 * each stepped frame. SetLevel makes the pulse object and lists it, and from then on its
 * AdvanceFrame calls the root. The destructor and ForceShutdown both take the pulse off the list,
 * each testing membership first, so either may run before the other.
 */
#include "fx/as3/AvmStage.h"

#include "fx/as3/MovieRoot.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/MovieDef.h"

namespace Lodestone::Fx::AS3
{

AvmFramePulse::AvmFramePulse(MovieDef* def, MovieRoot* root) : DisplayObjContainer(def, root, nullptr, 0)
{
    // Never shown: the object only takes part in the play-list walk.
    Flags &= ~Flag_Visible;
}

void AvmFramePulse::AdvanceFrame(bool nextFrame, float)
{
    // An advance that steps no frame must not pulse, or the root would be called more often than
    // the timelines move.
    if (!nextFrame) return;
    if (auto* root = static_cast<MovieRoot*>(ScriptRoot)) root->OnFramePulse(this);
}

AvmStage::AvmStage(MovieDef* def, MovieRoot* root) : DisplayObjContainer(def, root, nullptr, StageCharacterId)
{
    DisplayFlags |= DFlag_Stage;
    SetBinding(new (BindingStorage) AvmStageBinding(this));
}

AvmStage::~AvmStage()
{
    if (pPulse && pPulse->IsInPlayList()) pPulse->RemoveFromPlayList();
}

void AvmStage::SetLevel(int32_t level)
{
    DisplayObjContainer::SetLevel(level);
    // The pulse is made once, so later calls change only the level. While no movie is reachable
    // pPulse stays null and the next call tries again.
    if (pPulse) return;
    MovieImpl* movie = GetMovieImpl();
    if (!movie) return;
    pPulse.Adopt(new (movie->GetHeap())
                     AvmFramePulse(GetResourceMovieDef(), static_cast<MovieRoot*>(ScriptRoot)));
    if (!pPulse || pPulse->IsInPlayList()) return;
    pPulse->AddToPlayList();
    // The optimized list is rebuilt with the pulse on it at the next advance.
    movie->SetFlag(MovieImpl::Flag_OptAdvListInvalid, true);
}

void AvmStage::ExecuteFirstFrame()
{
    if (Started) return;
    // Set before the root is called, so a nested call returns at once; without a root the single
    // start is used up all the same.
    Started = true;
    if (auto* root = static_cast<MovieRoot*>(ScriptRoot)) root->StartMainTimeline(this);
}

void AvmStage::ForceShutdown()
{
    if (pPulse && pPulse->IsInPlayList()) pPulse->RemoveFromPlayList();
    DisplayObjContainer::ForceShutdown();
}

uint32_t AvmStage::GetLoadingFrame() const
{
    const MovieDef* def = GetResourceMovieDef();
    return def ? def->GetLoadingFrame() : 0;
}

ASString AvmStage::GetDefaultInstanceName()
{
    return GetStringManager()->GetEmptyString();
}

void AvmStage::SetRootChild(Sprite* sprite)
{
    pRootChild.SetPtr(sprite);
}

} // namespace Lodestone::Fx::AS3
