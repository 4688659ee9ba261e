// First-launch coaching marks. Not built yet: shows nothing.
export async function maybeShowCoachingMarks() {}

export async function resetCoachingMarks() {
  try {
    localStorage.removeItem('coachingMarksShown');
  } catch {
    // unreadable storage counts as not shown
  }
  return maybeShowCoachingMarks();
}
