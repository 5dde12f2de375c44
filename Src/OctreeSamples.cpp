// Tree build from the oriented points: bounding cube, sample densities and
// normals splatted with quadratic B-spline weights; pruning and refinement.
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "Octree.h"
#include "ReconLog.h"
#include "platform/FileSystem.h"

namespace {

// The outcome of one record read; each pass loops while it gets kRecord and then examines the last
// status.
enum class RecordRead { kRecord, kEnd, kBroken, kFailed };

// One record: six floats, position then normal. kEnd at a clean end of the
// file, kBroken at a record cut short or a token that is no number, kFailed
// when the system refused a read (errno tells why).
RecordRead ReadRecord(std::FILE* file, int binary, Point3D<float>& position, Point3D<float>& normal) {
  float values[6];
  if (binary) {
    const size_t bytes = std::fread(values, 1, sizeof(values), file);
    // The error check comes first, so a read the system refused is kFailed even if some bytes
    // arrived.
    if (std::ferror(file)) return RecordRead::kFailed;
    if (bytes == 0) return RecordRead::kEnd;
    // A partial block means the file stops inside a record.
    if (bytes != sizeof(values)) return RecordRead::kBroken;
  } else {
    // The spaces around the conversions skip any whitespace, line breaks included, so a file that
    // ends in blank lines still gives kEnd.
    const int read = std::fscanf(file, " %f %f %f %f %f %f ", &values[0], &values[1], &values[2],
                                 &values[3], &values[4], &values[5]);
    if (std::ferror(file)) return RecordRead::kFailed;
    if (read == EOF) return RecordRead::kEnd;
    // Fewer than six conversions give kBroken, whether from a token that is no number or from text
    // that stops mid-record; a last line of "1 2 3" gives 3.
    if (read != 6) return RecordRead::kBroken;
  }
  // The outputs are written only for a complete record.
  for (int a = 0; a < 3; ++a) {
    position[a] = values[a];
    normal[a] = values[a + 3];
  }
  return RecordRead::kRecord;
}

// A record takes part only with finite coordinates and a normal whose
// length a float can hold.
bool FiniteRecord(const Point3D<float>& position, const Point3D<float>& normal) {
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(position[a]) || !std::isfinite(normal[a])) return false;
  // Finite components can still give a length above FLT_MAX: the normal (3e38, 3e38, 0) has length
  // about 4.2e38 and is rejected.
  return length(normal) <= FLT_MAX;
}

// The line on which record number `index` (from 0) of a text point file
// starts: the records before it are read again to find its place.
long long LineOfRecord(std::FILE* file, long long index) {
  // This moves the file position, and callers use it only on the way out of the build.
  std::rewind(file);
  Point3D<float> position, normal;
  for (long long k = 0; k < index; ++k) ReadRecord(file, 0, position, normal);
  // offset is where the preceding records end, past the whitespace the format consumed.
  const long offset = std::ftell(file);
  std::rewind(file);
  long long line = 1;
  int c = 0;
  for (long k = 0; k < offset && (c = std::fgetc(file)) != EOF; ++k)
    if (c == '\n') ++line;
  // Whitespace after offset is skipped as well. This matters for index 0, where no record was read
  // and offset is 0, so blank lines at the top still count.
  while ((c = std::fgetc(file)) != EOF && std::isspace(c))
    if (c == '\n') ++line;
  return line;
}

// A cell that follows a position down the tree.
struct DescentCell {
  // The cell starts as the unit cube that positions are mapped into.
  Point3D<float> center{{0.5f, 0.5f, 0.5f}};
  float width = 1;
  // The child of node that holds the position; the cell moves with it.
  TreeOctNode* Step(TreeOctNode* node, const Point3D<float>& position) {
    // node must already have children. Each step halves the width and moves the center by a
    // quarter of the old width, upwards on axis a when bit a of c is set; from the root, c = 5
    // gives width 0.5 at (0.75, 0.25, 0.75).
    const int c = TreeOctNode::childIndexOfPoint(center, position);
    width /= 2;
    for (int a = 0; a < 3; ++a) center[a] += ((c >> a) & 1) ? width / 2 : -width / 2;
    return &node->children[c];
  }
};

// Quadratic B-spline weights of the 3 x 3 x 3 block around the node for the
// position: f[a][0], f[a][1], f[a][2] for one step down, none, one step up.
void SplineFactors(const TreeOctNode* node, const Point3D<float>& position, double f[3][3]) {
  Point3D<float> center;
  float width;
  node->cellBox(center, width);
  for (int a = 0; a < 3; ++a) {
    // t is the position's offset below the cell center in cell widths, between -0.5 and 0.5 inside
    // the cell, and x is t - 1.
    const double x = static_cast<double>(center[a] - position[a] - width) / width;
    const double t = static_cast<double>(center[a] - position[a]) / width;
    f[a][0] = 1.125 + 1.5 * x + 0.5 * x * x;
    f[a][1] = 0.75 - t * t;
    // The three weights are 0.5(t + 0.5)^2, 0.75 - t^2 and 0.5(t - 0.5)^2, and they always sum to
    // 1. At the center they are 0.125, 0.75 and 0.125; on the lower face (t = 0.5) they are 0.5,
    // 0.5 and 0.
    f[a][2] = 1 - f[a][1] - f[a][0];
  }
}

// The cube is closed: 0 and 1 on an axis count as inside.
bool InsideUnitCube(const Point3D<float>& p) {
  for (int a = 0; a < 3; ++a)
    if (!(p[a] >= 0 && p[a] <= 1)) return false;  // not a number is outside
  return true;
}

}  // namespace

// Reads the point file in up to three passes: the bounding cube, then sample densities when
// splatDepth is above 0, then the normals splatted into the tree. Returns 0 on success, and -1
// with the file closed on any refusal.
template <int Degree>
int Octree<Degree>::BuildTreeFromSamples(const char* path, const int& maxDepth, const int& binary,
                                         const int& splatDepthIn, const float& samplesPerNode,
                                         const float& scaleFactor, Point3D<float>& center,
                                         float& scale, const int& resetSamples,
                                         const int& useConfidence) {
  TreeNodeData::indexMode = 1;
  neighborCache.allocateLevels(maxDepth);
  // A negative splat depth acts as 0 and turns off density weighting.
  const int splatDepth = splatDepthIn > 0 ? splatDepthIn : 0;
  errno = 0;
  std::FILE* file = std::fopen(path, binary ? "rb" : "r");
  if (!file) {
    std::fprintf(stderr, "Can't open the point file %s: %s\n", path,
                 Platform::LastErrorText().c_str());
    return -1;
  }
  // refuse closes the file, and every failure after the open returns through it.
  const auto refuse = [&] {
    std::fclose(file);
    return -1;
  };
  // Every pass reads the whole file again; a refused read ends the build.
  const auto readFailed = [&](RecordRead status) {
    if (status != RecordRead::kFailed) return false;
    std::fprintf(stderr, "Can't read the point file %s: %s\n", path,
                 Platform::LastErrorText().c_str());
    return true;
  };

  LogLine("Setting bounding box\n");
  Point3D<float> position, normal, low{{0, 0, 0}}, high{{0, 0, 0}};
  long long count = 0, skipped = 0, usable = 0;
  RecordRead status;
  while ((status = ReadRecord(file, binary, position, normal)) == RecordRead::kRecord) {
    if (!FiniteRecord(position, normal)) {
      ++skipped;
      continue;
    }
    for (int a = 0; a < 3; ++a) {
      // The first finite record sets both bounds; count includes finite records only, so skipped
      // records never seed the bounds.
      if (count == 0 || position[a] < low[a]) low[a] = position[a];
      if (count == 0 || position[a] > high[a]) high[a] = position[a];
    }
    ++count;
    // A record with a normal shorter than 1e-6 still shapes the box but is not a usable sample.
    if (static_cast<float>(length(normal)) >= 1e-6f) ++usable;
  }
  if (readFailed(status)) return refuse();
  // Binary files report a 1-based record number: ten good records followed by a cut one report
  // record 11. Text files report the line of that record through LineOfRecord, which takes the
  // 0-based index, 10 here.
  if (status == RecordRead::kBroken) {
    // A cut or damaged file is refused rather than meshed in part.
    if (binary)
      std::fprintf(stderr, "The point file %s ends in an incomplete record (record %lld)\n", path,
                   count + skipped + 1);
    else
      std::fprintf(stderr, "The point file %s has an incomplete or unreadable record on line %lld\n",
                   path, LineOfRecord(file, count + skipped));
    return refuse();
  }
  LogLine("Samples: %d\n", static_cast<int>(count));
  if (skipped > 0)
    std::printf("Skipped %lld records of %s whose position or normal is not finite\n", skipped, path);
  // An empty file ends with kEnd and zero usable samples, so it is refused here.
  if (usable == 0) {
    std::fprintf(stderr, "The point file %s holds no usable sample (finite, with a non-zero normal)\n",
                 path);
    return refuse();
  }
  if (low[0] == high[0] && low[1] == high[1] && low[2] == high[2]) {
    std::fprintf(stderr, "All samples of the point file %s lie at one point\n", path);
    return refuse();
  }
  scale = high[0] - low[0];
  for (int a = 1; a < 3; ++a)
    if (high[a] - low[a] > scale) scale = high[a] - low[a];
  for (int a = 0; a < 3; ++a) center[a] = (low[a] + high[a]) / 2;
  scale *= scaleFactor;
  // center becomes the low corner of a cube of side scale centred on the box, and toUnitCube maps
  // that cube onto [0, 1]. For a box from (0,0,0) to (2,1,1) with scaleFactor 1.25, scale is 2.5,
  // center is (-0.25, -0.75, -0.75), and (2,1,1) maps to (0.9, 0.7, 0.7).
  for (int a = 0; a < 3; ++a) center[a] -= scale / 2;
  // A zero, negative or overflowing scale leaves no usable cube, and the build is refused.
  bool mapped = std::isfinite(scale) && scale > 0;
  for (int a = 0; a < 3; ++a) mapped = mapped && std::isfinite(center[a]);
  if (!mapped) {
    std::fprintf(stderr, "The samples of %s do not fit a cube of finite size (scale factor %g)\n", path,
                 static_cast<double>(scaleFactor));
    return refuse();
  }
  auto toUnitCube = [&](Point3D<float>& p) {
    for (int a = 0; a < 3; ++a) p[a] = (p[a] - center[a]) / scale;
  };

  // In the density pass, each sample adds its weight at every level from the root down to
  // splatDepth, creating children as it goes.
  if (splatDepth > 0) {
    LogLine("Setting sample weights\n");
    std::rewind(file);
    while ((status = ReadRecord(file, binary, position, normal)) == RecordRead::kRecord) {
      if (!FiniteRecord(position, normal)) continue;
      toUnitCube(position);
      // With scaleFactor below 1 some samples map outside the cube, and every later pass leaves
      // them out.
      if (!InsideUnitCube(position)) continue;
      // With confidence, the normal's length is the weight; this pass does not skip short normals.
      const float weight = useConfidence ? static_cast<float>(length(normal)) : 1.0f;
      TreeOctNode* node = &rootNode;
      DescentCell cell;
      for (int d = 0; d < splatDepth; ++d) {
        AddSampleWeight(node, position, weight);
        if (!node->children) node->initChildren();
        node = cell.Step(node, position);
      }
      AddSampleWeight(node, position, weight);
    }
    if (readFailed(status)) return refuse();
  }

  LogLine("Adding Points and Normals\n");
  // The normals list starts empty again; SplatAtNode hands out slots in it by appending.
  delete sampleNormals;
  sampleNormals = new std::vector<Point3D<float>>();
  std::rewind(file);
  // normalScale is 2^(maxDepth + 1), for example 512 for maxDepth 8.
  const float normalScale = static_cast<float>(2 << maxDepth);
  while ((status = ReadRecord(file, binary, position, normal)) == RecordRead::kRecord) {
    if (!FiniteRecord(position, normal)) continue;
    toUnitCube(position);
    if (!InsideUnitCube(position)) continue;
    const float l = static_cast<float>(length(normal));
    if (l < 1e-6f) continue;
    for (int a = 0; a < 3; ++a) {
      // Without confidence each normal becomes unit length before scaling; with confidence its
      // length is kept as its weight.
      if (!useConfidence) normal[a] /= l;
      normal[a] *= normalScale;
    }
    // When samples are reset, samplesPerNode is positive and density data exists, the sample is
    // spread at an adaptive depth instead of at maxDepth.
    if (resetSamples && samplesPerNode > 0 && splatDepth > 0) {
      NonLinearSplatOrientedPoint(position, normal, splatDepth, samplesPerNode, 1, maxDepth);
      continue;
    }
    float weight = 1;
    TreeOctNode* node = &rootNode;
    DescentCell cell;
    int d = 0;
    if (splatDepth > 0) {
      for (; d < splatDepth; ++d) {
        if (!node->children) node->initChildren();  // made by the density pass already
        node = cell.Step(node, position);
      }
      // The inverse density at splatDepth scales the normal, so each sample in a dense region adds
      // less; with splatDepth 0 the weight stays 1.
      weight = SampleWeightAt(node, position);
    }
    for (int a = 0; a < 3; ++a) normal[a] *= weight;
    for (; d < maxDepth; ++d) {
      if (!node->children) node->initChildren();
      node = cell.Step(node, position);
    }
    // On this path the normal always lands on a node at maxDepth.
    SplatAtNode(node, position, normal);
  }
  if (readFailed(status)) return refuse();
  LogLine("Memory Usage: %.3f MB\n", TrackMemoryUsage());
  std::fclose(file);
  return 0;
}

// Splats a sample at a fractional depth chosen from the local density, split between two
// consecutive levels.
template <int Degree>
void Octree<Degree>::NonLinearSplatOrientedPoint(const Point3D<float>& position,
                                                 const Point3D<float>& normal, const int& splatDepth,
                                                 const float& samplesPerNode, const int& minDepth,
                                                 const int& maxDepth) {
  TreeOctNode* node = &rootNode;
  DescentCell cell;
  // The descent uses only existing children; a missing level ends the call with a message, and
  // nothing is splatted.
  for (int d = 0; d < splatDepth; ++d) {
    if (!node->children) {
      std::printf("Octree<Degree>::NonLinearSplatOrientedPoint error\n");
      return;
    }
    node = cell.Step(node, position);
  }
  float depth, weight;
  SampleDepthAndWeight(node, position, samplesPerNode, depth, weight);
  if (std::isnan(depth)) return;  // no density to place it by: the sample is dropped
  if (minDepth > depth) depth = static_cast<float>(minDepth);
  if (depth > maxDepth) depth = static_cast<float>(maxDepth);
  int top = static_cast<int>(std::ceil(depth));
  // alpha is the share for level top: depth 5.3 gives top 6 and alpha 0.3, and the other 0.7 goes
  // to the parent at depth 5.
  double alpha = 1.0 - static_cast<float>(top - depth);
  // At or below minDepth the whole sample goes to minDepth.
  if (top <= minDepth) {
    top = minDepth;
    alpha = 1;
  } else if (top > maxDepth) {
    top = maxDepth;
    alpha = 1;
  }
  while (node->getDepth() > top) node = node->parent;
  // Below the current node, the path to depth top is created as needed, starting from the node's
  // own box.
  if (node->getDepth() < top) {
    node->cellBox(cell.center, cell.width);
    while (node->getDepth() < top) {
      if (!node->children) node->initChildren();
      node = cell.Step(node, position);
    }
  }
  // Each share is multiplied by the density weight and divided by the volume of a cell at its
  // depth, (2^-depth)^3.
  auto splatShare = [&](TreeOctNode* target, int targetDepth, double share) {
    const double width = 1.0 / (1 << targetDepth);
    const float volume = static_cast<float>(width * width * width);
    Point3D<float> n;
    for (int a = 0; a < 3; ++a) n[a] = normal[a] * weight / volume * static_cast<float>(share);
    SplatAtNode(target, position, n);
  };
  splatShare(node, top, alpha);
  // The coarser share is splatted only when alpha is not within 1e-6 of 1. In that case top
  // exceeds minDepth, so the node has a parent whenever minDepth >= 0.
  if (std::fabs(1 - alpha) > static_cast<double>(1e-6f)) {
    alpha = static_cast<float>(1 - alpha);
    splatShare(node->parent, top - 1, alpha);
  }
}

// Picks a fractional depth at which about samplesPerNode samples fall in one node, using the
// density at the node and its ancestors, and sets weight to 4^-depth.
template <int Degree>
void Octree<Degree>::SampleDepthAndWeight(TreeOctNode* node, const Point3D<float>& position,
                                          const float& samplesPerNode, float& depth, float& weight) {
  // SampleWeightAt returns the inverse density, so w is the density itself.
  const float w = 1 / SampleWeightAt(node, position);
  if (w >= samplesPerNode) {
    // When the density exceeds what is needed, the depth goes deeper by log base 4 of the excess:
    // depth 6 with w = 16 * samplesPerNode gives 8.
    depth = static_cast<float>(node->getDepth() + std::log(w / samplesPerNode) / std::log(4.0));
  } else {
    float oldWeight = w, newWeight = w;
    TreeOctNode* below = node;  // the node before the last step up
    // When the density is too low, the loop climbs until it reaches samplesPerNode or hits the
    // root, keeping the density one level below in oldWeight.
    while (samplesPerNode > newWeight && node->parent) {
      below = node;
      node = node->parent;
      oldWeight = newWeight;
      newWeight = 1 / SampleWeightAt(node, position);
    }
    if (samplesPerNode > newWeight) {
      // Too sparse up to the root: nothing to interpolate towards. The root
      // ends the climb, or its child when the root is no denser.
      depth = static_cast<float>((newWeight > oldWeight ? node : below)->getDepth());
    } else {
      // The depth is interpolated in log space between the level reached and the one below it:
      // node depth 4 with newWeight 8, oldWeight 2 and samplesPerNode 4 gives 4 + log 2 / log 4 =
      // 4.5.
      depth =
          node->getDepth() + std::log(newWeight / samplesPerNode) / std::log(newWeight / oldWeight);
    }
  }
  // Depth 8 gives a weight of 1/65536.
  weight = static_cast<float>(std::pow(4.0, -static_cast<double>(depth)));
}

// Returns the inverse of the density at position: the sum of the 3 x 3 x 3 neighbours'
// sampleWeight, each times its tensor spline weight. Absent neighbours add nothing, and with no
// density nearby the sum is 0 and the result is infinite.
template <int Degree>
float Octree<Degree>::SampleWeightAt(TreeOctNode* node, const Point3D<float>& position) {
  const NeighborCube& neighbors = neighborCache.collectNeighborsCreating(node);
  double f[3][3];
  SplineFactors(node, position, f);
  float sum = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        if (const TreeOctNode* neighbor = neighbors.neighbors[i][j][k])
          sum += static_cast<float>(f[0][i] * f[1][j] * f[2][k] * neighbor->data.sampleWeight);
  return static_cast<float>(1.0 / sum);
}

// Adds a sample's weight to the neighbours' density with the same spline weights.
template <int Degree>
void Octree<Degree>::AddSampleWeight(TreeOctNode* node, const Point3D<float>& position,
                                     const float& weight) {
  NeighborCube& neighbors = neighborCache.collectNeighborsCreating(node);
  double f[3][3];
  SplineFactors(node, position, f);
  // Every axis scales its lower weight by 32/19; at the center each axis then sums to about 1.0855
  // instead of 1.
  for (int a = 0; a < 3; ++a) f[a][0] *= 1.6842105263157894;  // 32 / 19 on the lower neighbour
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        if (TreeOctNode* neighbor = neighbors.neighbors[i][j][k])
          neighbor->data.sampleWeight += static_cast<float>(f[0][i] * f[1][j] * weight * f[2][k]);
}

// Spreads a normal over the 27 neighbours with the spline weights, adding it into each neighbour's
// slot of sampleNormals.
template <int Degree>
void Octree<Degree>::SplatAtNode(TreeOctNode* node, const Point3D<float>& position,
                                 const Point3D<float>& normal) {
  NeighborCube& neighbors = neighborCache.collectNeighborsCreating(node);
  double f[3][3];
  SplineFactors(node, position, f);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) {
        TreeOctNode* neighbor = neighbors.neighbors[i][j][k];
        if (!neighbor) continue;
        const double v = f[0][i] * f[1][j] * f[2][k];
        // A negative slotIndex means the node has no slot yet; a zero entry is appended and its
        // index stored on the node.
        if (neighbor->data.slotIndex < 0) {
          neighbor->data.slotIndex = static_cast<int>(sampleNormals->size());
          sampleNormals->push_back(Point3D<float>{{0, 0, 0}});
        }
        // The reference is taken after any append, so a vector that grew cannot leave it pointing
        // at old storage.
        Point3D<float>& entry = (*sampleNormals)[neighbor->data.slotIndex];
        for (int a = 0; a < 3; ++a) entry[a] += static_cast<float>(normal[a] * v);
      }
}

// True when the node or any node below it has a normal longer than epsilon; the search stops at
// the first hit.
template <int Degree>
int Octree<Degree>::SubtreeHasNormals(const TreeOctNode* node, const float& epsilon) const {
  int result = node->data.slotIndex >= 0 && sampleNormals &&
               length((*sampleNormals)[node->data.slotIndex]) > static_cast<double>(epsilon);
  if (node->children)
    for (int c = 0; c < 8 && !result; ++c) result = SubtreeHasNormals(&node->children[c], epsilon);
  return result;
}

template <int Degree>
void Octree<Degree>::PruneEmptyBranches() {
  for (TreeOctNode* node = rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); node;
       node = rootNode.nextNodePreorder(node)) {
    if (!node->children) continue;
    bool keep = false;
    for (int c = 0; c < 8 && !keep; ++c) keep = SubtreeHasNormals(&node->children[c], 1e-6f);
    // A node keeps its children only if some child's subtree holds a normal; the node itself stays
    // either way.
    if (keep) continue;
    // Allocator blocks stay with the allocator; an owned block is released.
    if (!TreeOctNode::blockAllocationOn) delete[] node->children;
    // With children null, the walk cannot enter the dropped branch.
    node->children = nullptr;
  }
}

template <int Degree>
void Octree<Degree>::RefineAround(TreeOctNode* node, const int& refine) {
  // The refiner's target depth is the node's depth minus refine, so depth 7 with refine 2 gives 5.
  RefineToDepth refiner{node->getDepth() - refine};
  TreeOctNode::visitAdjacentNodesToDepth(basisData.depth, node, 2 * kernelWidth, &rootNode, 1,
                                         refiner.depth, &refiner, 1);
}

template <int Degree>
void Octree<Degree>::RefineAroundSamples(const int& refine) {
  // For refine >= 0, each node holding a normal is refined around. refine -1234 instead splits
  // once every leaf shallower than the basis depth, and any other negative value does nothing.
  if (refine >= 0) {
    for (TreeOctNode* node = rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); node;
         node = rootNode.nextNodePreorder(node))
      if (HasNormal(node)) RefineAround(node, refine);
  } else if (refine == -1234) {
    for (TreeOctNode* leaf = rootNode.nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); leaf;
         leaf = rootNode.nextLeafPreorder(leaf))
      if (leaf->getDepth() < basisData.depth) leaf->initChildren();
  }
}

template <int Degree>
void Octree<Degree>::RefineAroundConstraints(const int& refine) {
  if (refine < 0) return;
  // Refines around each node whose coefficient exceeds 1e-6 in magnitude; a negative refine does
  // nothing.
  for (TreeOctNode* node = rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); node;
       node = rootNode.nextNodePreorder(node))
    if (std::fabs(node->data.coefficient) > 1e-6f) RefineAround(node, refine);
}

// Explicit instantiations for degrees 1 to 5 of the members defined here.
#define INSTANTIATE_OCTREE_SAMPLES(D)                                                           \
  template int Octree<D>::BuildTreeFromSamples(const char*, const int&, const int&, const int&,    \
                                               const float&, const float&, Point3D<float>&, float&, \
                                               const int&, const int&);                             \
  template void Octree<D>::NonLinearSplatOrientedPoint(const Point3D<float>&, const Point3D<float>&, \
                                                       const int&, const float&, const int&,         \
                                                       const int&);                                  \
  template void Octree<D>::SampleDepthAndWeight(TreeOctNode*, const Point3D<float>&, const float&,  \
                                                float&, float&);                                    \
  template void Octree<D>::AddSampleWeight(TreeOctNode*, const Point3D<float>&, const float&);      \
  template float Octree<D>::SampleWeightAt(TreeOctNode*, const Point3D<float>&);                    \
  template void Octree<D>::SplatAtNode(TreeOctNode*, const Point3D<float>&, const Point3D<float>&); \
  template void Octree<D>::PruneEmptyBranches();                                                    \
  template int Octree<D>::SubtreeHasNormals(const TreeOctNode*, const float&) const;                \
  template void Octree<D>::RefineAroundSamples(const int&);                                         \
  template void Octree<D>::RefineAroundConstraints(const int&);
INSTANTIATE_OCTREE_SAMPLES(1)
INSTANTIATE_OCTREE_SAMPLES(2)
INSTANTIATE_OCTREE_SAMPLES(3)
INSTANTIATE_OCTREE_SAMPLES(4)
INSTANTIATE_OCTREE_SAMPLES(5)
