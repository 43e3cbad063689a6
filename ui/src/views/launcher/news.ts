// What the news cards take from an entry.
import type { NewsEntry } from "./types";

const imageDataUri = /^data:image\//i;

/**
 * The banner to draw, or null. Only an image carried in the entry itself is drawn: any other
 * address would make the page fetch from wherever the service points it.
 */
export function bannerSource(entry: Pick<NewsEntry, "bannerDataUri">): string | null {
  const uri = entry.bannerDataUri;
  return typeof uri === "string" && imageDataUri.test(uri) ? uri : null;
}
