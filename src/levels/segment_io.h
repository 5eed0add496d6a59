#pragma once
// Segment blocks to and from live segment slots (kt_read_segment_block and
// kt_write_segment_block of world/segment_blocks.h are built on these).

#include "levels/segment_block.h"
#include "world/segment_blocks.h"

class ktEntity;
class ktScene;
class ktSceneSegment;
struct ktStoredEntity;

// The slot as a complete block: its tiles and filth, its props and its
// entities with the stream persist flag (their settings read from the
// script objects). Header counts are computed.
ktSegmentBlock segment_block_of_slot(ktScene& scene, const ktSceneSegment& slot);

// Puts a block into a slot: tiles and filth replace the slot's own (a block
// always carries them whole), props and entities are added or replace those
// with the same uid, removal records remove. Makes the data private first.
void apply_segment_block(ktScene& scene, ktSceneSegment& slot, const ktSegmentBlock& block);

// Creates the entity of a stored record through the scene's script engine:
// the class's default constructor, then uid, properties 2 to 8 and the
// settings, then the entity load method. Null (and nothing created that
// stays) when the class does not exist, is not an entity_base class, or its
// constructor did not put a kt_entity into property 0. The entity is owned
// by its script object: the caller adds a reference to keep it.
ktEntity* create_stored_entity(ktScene& scene, const ktStoredEntity& record);

// True while a block is being put into a slot on this thread (entity
// constructors and load methods run then): loading a level from there would
// destroy the segment being built, so the loaders refuse.
bool segment_block_being_read();

// The class of an entity record: a script class of the scene's module that
// implements entity_base, or null.
class asITypeInfo* find_entity_class(class asIScriptEngine* engine, const std::string& name);
