// Which answer of an overlapping request may still be applied. The view asks for the same thing
// again (a timer, a focus, a sign-in) before an earlier request has answered, and the launcher
// answers in whatever order its requests end.

/**
 * Numbers the requests of one kind as they are asked. An answer may be applied only while the
 * session it was asked in lasts (a sign-in begins one, a sign-out ends it) and only when no
 * later request of its kind was applied first: a slow answer can neither reach the next
 * account nor undo a newer one.
 */
export class AnswerOrder {
  #asked = 0;
  #applied = 0;

  constructor(private readonly session: () => number) {}

  /**
   * Marks a request as asked. The returned check, called when its answer is there and right
   * before applying it, says whether it may be applied, and if so counts it as applied.
   */
  ask(): () => boolean {
    const number = ++this.#asked;
    const session = this.session();
    return () => {
      if (this.session() !== session || number <= this.#applied) return false;
      this.#applied = number;
      return true;
    };
  }
}
